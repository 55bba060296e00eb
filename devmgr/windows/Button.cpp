/*
 * Draws a QPushButton entirely by itself from three colour pairs indexed by Pair, an optional icon
 * with its size and alignment, margins and a pressed offset. Enter, move and leave events keep
 * hot_ current, and every setter that changes the look calls update so that paintEvent redraws.
 * paintEvent fills the background, then draws the edges, the icon at IconRect and finally
 * PaintText, in that order so each layer lies over the fill. IconRect and TextRect divide the same
 * area, so the text stays clear of the icon.
 */
#include "devmgr/windows/Button.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "devmgr/windows/WindowColours.h"

// All three pairs start from the palette's button colours, so a pair never given to SetColours
// looks like a plain push button.
Button::Button(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  const QPalette& colours = palette();
  backgrounds_.fill(colours.color(QPalette::Button));
  texts_.fill(colours.color(QPalette::ButtonText));
  // Without mouse tracking, mouseMoveEvent arrives only while a mouse button is held, and hot_
  // would go stale.
  setMouseTracking(true);
  setFont(QApplication::font());
}

void Button::SetColours(Pair pair, const QColor& background, const QColor& text) {
  backgrounds_[pair] = background;
  texts_[pair] = text;
  update();
}

void Button::SetIcon(const QIcon& icon, int width, int height) {
  icon_ = icon;
  iconSize_ = QSize(width, height);
  update();
}

void Button::SetMargins(int horizontal, int vertical) {
  horizontalMargin_ = horizontal;
  verticalMargin_ = vertical;
  update();
}

// Repaints only on a real change, so a stream of mouse moves that leaves the state alone causes no
// redraws.
void Button::SetHot(bool hot) {
  if (hot_ == hot) return;
  hot_ = hot;
  update();
}

void Button::mouseMoveEvent(QMouseEvent* event) {
  // The button is hot while the cursor lies inside its rect; with trackHover_ off, the state is
  // left as it is.
  if (trackHover_) SetHot(rect().contains(event->position().toPoint()));
  QPushButton::mouseMoveEvent(event);
}

void Button::enterEvent(QEnterEvent* event) {
  if (trackHover_) SetHot(true);
  QPushButton::enterEvent(event);
}

void Button::leaveEvent(QEvent* event) {
  // Leaving always clears hot, even with hover tracking off.
  SetHot(false);
  QPushButton::leaveEvent(event);
}

void Button::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second click of a double click presses the button once more.
  mousePressEvent(event);
}

// Returns an empty QRect when there is no icon. Example: a 75x24 button with text, a 16x16 icon,
// left alignment and margin 3 gives x=3 and y=(24-16)/2=4; with no text the icon is centred at
// x=(75-16)/2=29.
QRect Button::IconRect() const {
  if (icon_.isNull()) return {};
  const QRect area = rect();
  const bool withText = !text().isEmpty();
  int x = (area.width() - iconSize_.width()) / 2;
  int y = (area.height() - iconSize_.height()) / 2;
  if (withText && alignment_ == kIconLeft) x = horizontalMargin_;
  if (withText && alignment_ == kIconAbove) y = verticalMargin_;
  if (withText && alignment_ == kIconRight) x = area.width() - horizontalMargin_ - iconSize_.width();
  QRect placed(QPoint(x, y), iconSize_);
  if (isDown()) placed.translate(pressedOffset_);
  return placed;
}

// The text's area: beside or below the icon, where there is one.
QRect Button::TextRect(const QRect& area) const {
  QRect text = area;
  if (icon_.isNull()) return text;
  // With left alignment, margin 3 and a 16-pixel icon, the text starts 19 pixels further in; with
  // the icon above, the top moves down by the icon's height only, with no margin.
  if (alignment_ == kIconLeft) text.setLeft(text.left() + horizontalMargin_ + iconSize_.width());
  if (alignment_ == kIconAbove) text.setTop(text.top() + iconSize_.height());
  if (alignment_ == kIconRight) text.setRight(text.right() - horizontalMargin_ - iconSize_.width());
  return text;
}

void Button::PaintEdges(QPainter& painter, const QRect& area) const {
  const QPalette& colours = palette();
  const QColor light = colours.color(QPalette::Light);
  const QColor shadow = colours.color(QPalette::Dark);
  // A button that is up gets DrawEdge with light then shadow. A pressed button without hover
  // tracking gets a one-pixel shadow frame. A pressed button with tracking gets the two colours
  // swapped, and only when pressedEdge_ is on; otherwise no edge is drawn.
  if (!isDown()) {
    DrawEdge(painter, area, light, shadow);
  } else if (!trackHover_) {
    painter.setPen(shadow);
    painter.drawRect(area.adjusted(0, 0, -1, -1));
  } else if (pressedEdge_) {
    DrawEdge(painter, area, shadow, light);
  }
}

void Button::PaintText(QPainter& painter, const QRect& area) const {
  if (text().isEmpty()) return;
  // Beside an icon the text may break at words; alone it stays on one centred line.
  const std::uint32_t flags = icon_.isNull() ? (kTextCentre | kTextVerticalCentre | kTextSingleLine)
                                             : (kTextCentre | kTextWordBreak);
  QRect textArea = TextRect(area);
  // Beside an icon, the word-wrapped text is measured and its top moved down so the block sits
  // vertically centred; for example, an area 40 high with text 14 high moves down by 13.
  if (!icon_.isNull()) {
    const QRect needed = painter.fontMetrics().boundingRect(textArea, Qt::AlignHCenter | Qt::TextWordWrap, text());
    textArea.setTop(textArea.top() + (textArea.height() - needed.height()) / 2);
  }
  if (isDown()) textArea.translate(pressedOffset_);
  // A disabled button draws its text in Light one pixel down and right, then in Dark at its place
  // through the final call, giving the embossed look; an enabled one uses the hot pair while hot
  // or pressed.
  if (!isEnabled()) {
    painter.setPen(palette().color(QPalette::Light));
    DrawTextWithFlags(painter, textArea.translated(1, 1), flags, text());
    painter.setPen(palette().color(QPalette::Dark));
  } else {
    painter.setPen(hot_ || isDown() ? texts_[kHotPair] : texts_[kTextPair]);
  }
  DrawTextWithFlags(painter, textArea, flags, text());
}

void Button::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  QRect area = rect();
  // Without hover tracking, focus or the default frame draws a black one-pixel border, and
  // everything else is painted one pixel inside it.
  if (!trackHover_ && (hasFocus() || defaultFrame_)) {
    painter.setPen(Qt::black);
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    area.adjust(1, 1, -1, -1);
  }
  painter.fillRect(area, hot_ || isDown() ? backgrounds_[kHotPair] : backgrounds_[kBackgroundPair]);
  PaintEdges(painter, area);
  if (!icon_.isNull())
    icon_.paint(&painter, IconRect(), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
  PaintText(painter, area);
}
