/*
 * Paints the windows' 3-D edges and turns draw-text flags into QPainter alignment, wrapping and
 * elision.
 */
#include "devmgr/windows/WindowColours.h"

#include <QFontMetrics>
#include <QPainter>

void DrawEdge(QPainter& painter, const QRect& area, const QColor& topLeft, const QColor& bottomRight) {
  painter.setPen(topLeft);
  // The corners overlap: the top-right and bottom-left pixels are drawn twice and end up in the
  // bottom-right colour.
  painter.drawLine(area.topLeft(), area.topRight());
  painter.drawLine(area.topLeft(), area.bottomLeft());
  painter.setPen(bottomRight);
  painter.drawLine(area.bottomLeft(), area.bottomRight());
  painter.drawLine(area.topRight(), area.bottomRight());
}

void DrawTextWithFlags(QPainter& painter, const QRect& area, std::uint32_t flags, const QString& text) {
  int alignment = Qt::AlignLeft;
  if ((flags & kTextCentre) != 0) alignment = Qt::AlignHCenter;
  // Right wins over centre when both bits are set.
  if ((flags & kTextRight) != 0) alignment = Qt::AlignRight;
  const bool singleLine = (flags & kTextSingleLine) != 0;
  // Vertical placement counts only for a single line; other text starts at the top.
  if (singleLine && (flags & kTextBottom) != 0)
    alignment |= Qt::AlignBottom;
  else if (singleLine && (flags & kTextVerticalCentre) != 0)
    alignment |= Qt::AlignVCenter;
  else
    alignment |= Qt::AlignTop;
  // Wrapping applies only to text that is not single-line.
  if (!singleLine && (flags & kTextWordBreak) != 0) alignment |= Qt::TextWordWrap;
  QString shown = text;
  // Text is elided only where it cannot wrap, so a word-broken block is never cut with an
  // ellipsis.
  if ((flags & kTextEndEllipsis) != 0 && (singleLine || (flags & kTextWordBreak) == 0))
    shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, area.width());
  painter.drawText(area, alignment, shown);
}
