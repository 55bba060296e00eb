/*
 * A frameless tooltip window that sizes itself to its text, shows without taking focus and checks
 * the cursor on a 1 ms timer, hiding itself once the cursor leaves the item rectangle passed to
 * Show.
 */
#include "devmgr/windows/ToolTip.h"

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QTimerEvent>

#include "devmgr/windows/WindowColours.h"

namespace {

constexpr int kCursorCheckMs = 1;

}  // namespace

ToolTip::ToolTip(QWidget* owner, std::uint32_t flags)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint), owner_(owner), flags_(flags) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  // The cursor stays over the item beneath: the list keeps getting its moves.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFont(QApplication::font());
}

int ToolTip::LineHeight() const { return fontMetrics().height() + 2; }

void ToolTip::Show(const QString& text, const QPoint& point, const QRect& item) {
  const QPoint at = owner_->mapToGlobal(point);
  // The item rectangle is kept in global coordinates so it can be compared with QCursor::pos.
  item_ = QRect(owner_->mapToGlobal(item.topLeft()), item.size());
  const int width = kCharactersPerLine * fontMetrics().averageCharWidth() + 10;
  // Integer division plus one: a text exactly one line long still gets two lines.
  const int lines = static_cast<int>(text.size()) / kCharactersPerLine + 1;
  setGeometry(at.x(), at.y(), width, lines * LineHeight() + 2);
  text_ = text;
  show();
  update();
  // A second Show while the timer runs keeps the running timer.
  if (!timer_.isActive()) timer_.start(kCursorCheckMs, this);
}

void ToolTip::Hide() {
  text_.clear();
  hide();
}

void ToolTip::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_.timerId()) return QWidget::timerEvent(event);
  // The cursor is still over the item, so the tip stays.
  if (item_.contains(QCursor::pos())) return;
  Hide();
  timer_.stop();
}

void ToolTip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::ToolTipBase));
  painter.setPen(palette().color(QPalette::ToolTipText));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  painter.setFont(font());
  // Centring is dropped and word breaking added, whatever flags were passed.
  DrawTextWithFlags(painter, rect().adjusted(1, 1, -1, -1), (flags_ & ~kTextCentre) | kTextWordBreak, text_);
}
