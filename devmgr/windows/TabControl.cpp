/*
 * Draws its own frame, title strip and tab row, and keeps a fixed array of page widgets of which
 * only the current one is visible. AddPage and SelectPage change which page shows, a press on a
 * tab calls SelectPage, and a resize moves every page to PageRect. Tab widths are worked out
 * afresh on each call from the font and the widget's width, so painting and hit-testing use the
 * same rectangles.
 */
#include "devmgr/windows/TabControl.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "devmgr/windows/WindowColours.h"

namespace {

constexpr std::uint32_t kFrameColour = 0x808080;
constexpr std::uint32_t kStripColour = 0xE9F3F7;
constexpr std::uint32_t kOtherTabText = 0x555555;
constexpr int kFirstTabLeft = 10;
constexpr int kTitleInset = 5;
// Room the tab row leaves beside the tabs before they are narrowed.
constexpr int kTabRowSlack = 30;
// A pixel or two more than the title's advance, which is rounded.
constexpr int kTitleRounding = 2;

}  // namespace

TabControl::TabControl(QWidget* parent) : QWidget(parent) {
  setFont(QApplication::font());
  // paintEvent fills the whole rectangle itself, so Qt need not clear it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::ArrowCursor);
  // ClickFocus lets mousePressEvent take the focus on a click.
  setFocusPolicy(Qt::ClickFocus);
}

QRect TabControl::PageRect() const {
  // Example: at 400 by 300 the pages span x 1 to 398 and y 26 to 274, just above the strip's top
  // at 275.
  return QRect(QPoint(1, kTitleHeight), QPoint(width() - 2, height() - kStripHeight - 1));
}

int TabControl::CharacterHeight() const { return fontMetrics().height() + 2; }

// Example: a font 13 pixels high gives 15, then 15 * 7 / 4 + 5 = 31.
int TabControl::TabHeight() const { return CharacterHeight() * 7 / 4 + 5; }

QString TabControl::Title(int index) const { return pages_[index]->windowTitle(); }

// Four average characters more than the title, but never too narrow for the
// title between the tab's insets: a proportional font's average character
// is narrower than a title of wide letters ("Firmware Update").
int TabControl::WholeTabWidth(int index) const {
  const QFontMetrics metrics = fontMetrics();
  const int average = metrics.averageCharWidth();
  const int byCount = (static_cast<int>(Title(index).size()) + 4) * average;
  // Example: a 15-character title with an average width of 6 gives (15 + 4) * 6 = 114 by count;
  // were its advance 110, the second term 110 + 12 + 2 = 124 would win.
  return std::max(byCount, metrics.horizontalAdvance(Title(index)) + 2 * average + kTitleRounding);
}

int TabControl::TabWidth(int index) const {
  int sum = 0;
  for (int i = 0; i < count_; ++i) sum += WholeTabWidth(i);
  // When the whole tabs do not fit, every tab gets the same share: two tabs of 150 and 160 at
  // width 300 exceed 270 and become 135 each.
  if (sum > width() - kTabRowSlack) return (width() - kTabRowSlack) / count_;
  return WholeTabWidth(index);
}

QRect TabControl::TabRect(int index) const {
  int left = kFirstTabLeft;
  for (int i = 0; i < index; ++i) left += TabWidth(i);
  // The tab starts at the strip's top and is TabHeight - 7 high.
  return QRect(left, StripTop(), TabWidth(index), TabHeight() - 7);
}

int TabControl::AddPage(QWidget* page) {
  if (page == nullptr || count_ == kMaxPages) return 0;
  // Qt::Widget as the flags makes the page a plain child rather than a window with its own frame.
  page->setParent(this, Qt::Widget);
  page->setGeometry(PageRect());
  pages_[count_] = page;
  // current_ starts at 0, so only the first page added is shown until SelectPage picks another.
  page->setVisible(count_ == current_);
  ++count_;
  update();
  return 1;
}

void TabControl::SelectPage(int index) {
  if (index < 0 || index >= count_) return;
  // The old page is hidden before current_ changes; Page gives null when current_ has no page.
  if (QWidget* shown = Page(current_)) shown->hide();
  current_ = index;
  pages_[index]->show();
  update();
}

void TabControl::resizeEvent(QResizeEvent*) {
  // Every page follows the new PageRect.
  for (int i = 0; i < count_; ++i) pages_[i]->setGeometry(PageRect());
}

void TabControl::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  const QPoint at = event->position().toPoint();
  // Strictly inside: a point on a tab's edge belongs to no tab.
  if (at.y() <= StripTop() || at.y() >= StripTop() + TabHeight() - 2) return;
  int left = kFirstTabLeft;
  for (int i = 0; i < count_; ++i) {
    const int right = left + TabWidth(i);
    if (left < at.x() && at.x() < right) {
      // A click on the current tab only repaints.
      if (i != current_) SelectPage(i);
      update();
      return;
    }
    left = right;
  }
}

void TabControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Painted back to front: background, then frame and strips, then each tab from left to right.
  painter.fillRect(rect(), palette().color(QPalette::Window));
  PaintFrame(painter);
  for (int i = 0; i < count_; ++i) PaintTab(painter, i);
}

void TabControl::PaintFrame(QPainter& painter) {
  const QColor strip = FromColorRef(kStripColour);
  painter.setPen(FromColorRef(kFrameColour));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  painter.drawLine(1, kStripHeight, width() - 2, kStripHeight);
  const QRect title(1, 1, width() - 2, kStripHeight - 1);
  painter.fillRect(title, strip);
  painter.setPen(Qt::black);
  // With no pages the title reads only " Manager".
  const QString current = count_ > 0 ? Title(current_) + " Manager" : QString(" Manager");
  DrawTextWithFlags(painter, title.adjusted(kTitleInset, kTitleInset, 0, 0), kTextBottom | kTextEndEllipsis, current);
  painter.setPen(FromColorRef(kFrameColour));
  painter.drawLine(1, StripTop(), width() - 2, StripTop());
  // The tab row's background, which PaintTab then covers tab by tab.
  painter.fillRect(QRect(QPoint(1, StripTop() + 1), QPoint(width() - 2, height() - 2)), strip);
}

void TabControl::PaintTab(QPainter& painter, int index) {
  const QRect tab = TabRect(index);
  const bool current = index == current_;
  const QPalette& colours = palette();
  // The current tab is white; the others take the button colour.
  painter.fillRect(tab, current ? QColor(Qt::white) : colours.color(QPalette::Button));
  // A separator at the right edge, except beside the current tab.
  if (!current && index + 1 != current_) {
    painter.setPen(colours.color(QPalette::Dark));
    painter.drawLine(tab.right(), tab.top() + 3, tab.right(), tab.bottom() - 8);
  }
  // The tab's edges: raised inside on the left, raised outside at the bottom and right.
  painter.setPen(current ? QColor(Qt::black) : colours.color(QPalette::Dark));
  painter.drawLine(tab.bottomLeft(), tab.bottomRight());
  painter.drawLine(tab.topRight(), tab.bottomRight());
  painter.setPen(colours.color(QPalette::Light));
  painter.drawLine(tab.topLeft(), tab.bottomLeft());
  painter.setPen(current ? QColor(Qt::black) : FromColorRef(kOtherTabText));
  // The title is inset by one average character on each side, centred, and cut with an ellipsis
  // when it is too wide.
  const int inset = fontMetrics().averageCharWidth();
  DrawTextWithFlags(painter, tab.adjusted(inset, 2, -inset, -2), kTextCentre | kTextBottom | kTextEndEllipsis,
                    Title(index));
}
