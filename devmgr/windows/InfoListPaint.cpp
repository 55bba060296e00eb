// The information list's drawing: each row's texts in their colours, the
// firmware update mode's check boxes, drop-down arrow boxes and grid lines.
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>

#include "devmgr/windows/InfoListView.h"
#include "devmgr/windows/WindowColours.h"

namespace {

constexpr std::uint32_t kGridColour = 0x666666;
constexpr std::uint32_t kHoverColour = 0xFF0000;  // blue, as a colour reference
constexpr int kTextInset = InfoListView::kTextInset;

// Line bits of a row: the line along an edge of the row (from the row above
// for its top edge, the last row's own for its bottom edge)...
constexpr std::uint32_t kEdgeWhole = 0x1;
constexpr std::uint32_t kEdgeColumn1 = 0x2;
constexpr std::uint32_t kEdgeColumn0 = 0x4;
constexpr std::uint32_t kEdgeColumn2 = 0x8;
constexpr std::uint32_t kEdgeNone = 0x10;
// ...the row's own line at its top...
constexpr std::uint32_t kTopWhole = 0x20;
constexpr std::uint32_t kTopColumn1 = 0x40;
constexpr std::uint32_t kTopColumn0 = 0x80;
constexpr std::uint32_t kTopColumn2 = 0x100;
// ...and no separators between columns 0, 1 and 2.
constexpr std::uint32_t kNoSeparators = 0x200;

constexpr std::uint32_t kTextFlags = kTextSingleLine | kTextVerticalCentre | kTextEndEllipsis;

QString Text(const std::string& text) { return QString::fromStdString(text); }

void DrawCellText(QPainter& painter, const QRect& cell, const QString& text) {
  DrawTextWithFlags(painter, cell.adjusted(kTextInset, 0, -kTextInset, 0), kTextFlags, text);
}

void DrawHorizontal(QPainter& painter, int left, int right, int y) { painter.drawLine(left, y, right - 1, y); }

}  // namespace

void InfoListView::PaintRows(QPainter& painter, const QRect& area) {
  painter.setFont(font());
  painter.fillRect(area, palette().color(QPalette::Base));
  const int first = verticalScrollBar()->value();
  const int last = first + viewport()->height() / std::max(1, rowHeight_) + 1;
  for (int row = first; row <= last && row < static_cast<int>(model_.RowCount()); ++row)
    PaintRow(painter, static_cast<std::uint32_t>(row));
}

QColor InfoListView::CellTextColour(std::uint32_t row, std::uint32_t column) const {
  const InfoRow& record = model_.Row(row);
  if (record.editable == 0) return palette().color(QPalette::Disabled, QPalette::Text);
  if ((record.flags & kInfoRowEditorColumnMask) == column && !hover_.isNull() && hover_ == CellRect(row, column))
    return FromColorRef(kHoverColour);
  return palette().color(QPalette::WindowText);
}

void InfoListView::PaintRow(QPainter& painter, std::uint32_t row) {
  const int columns = ColumnCount();
  if (columns == 0) return;
  PaintCheckColumn(painter, row, CellRect(row, 0));
  for (std::uint32_t column = 1; column <= 2 && static_cast<int>(column) < columns; ++column) {
    painter.setPen(CellTextColour(row, column));
    DrawCellText(painter, CellRect(row, column), Text(model_.Text(row, column)));
  }
  const InfoRow& record = model_.Row(row);
  if (record.editor != nullptr && (record.editor->record.flags & kEditorDropDown) != 0 && columns > 2)
    PaintArrowBox(painter, row);
  painter.setPen(palette().color(QPalette::WindowText));
  // Columns 3 to 5 as far as the rows' texts reach.
  for (std::uint32_t column = 3; column < kInfoListColumns && static_cast<int>(column) < columns; ++column) {
    if (model_.LastTextColumn() < column + 2) break;
    DrawCellText(painter, CellRect(row, column), Text(model_.Text(row, column)));
  }
  PaintGridLines(painter, row);
}

// Column 0: the row's caption, or, in the firmware update mode under a row
// with a caption, the group's " Update Firmware" check box.
void InfoListView::PaintCheckColumn(QPainter& painter, std::uint32_t row, const QRect& cell) {
  painter.setPen(palette().color(QPalette::WindowText));
  if (!CheckRow(row)) {
    DrawCellText(painter, cell, Text(model_.Text(row, 0)));
    return;
  }
  // The text ends where the box begins.
  DrawCellText(painter, cell.adjusted(0, 0, -kCheckBoxRoom, 0), kUpdateFirmware);
  const QPoint centre(cell.right() - kCheckBoxFromRight, cell.center().y());
  const QRect box(centre.x() - kCheckBoxSize / 2, centre.y() - kCheckBoxSize / 2, kCheckBoxSize, kCheckBoxSize);
  painter.save();
  painter.setPen(QPen(Qt::black, 2));
  painter.fillRect(box, palette().color(QPalette::Base));
  painter.drawRect(box);
  if (model_.Checked(row)) {
    const QPoint tick[] = {{box.left() + 2, box.center().y()},
                           {box.left() + 5, box.bottom() - 2},
                           {box.right() - 2, box.top() + 2}};
    painter.drawPolyline(tick, 3);
  }
  painter.restore();
}

// The drop-down's arrow box in the right of column 2: three nested raised
// frames over the button face, the arrow black while the row is editable.
void InfoListView::PaintArrowBox(QPainter& painter, std::uint32_t row) {
  const QRect cell = CellRect(row, 2);
  QRect box(cell.right() - kArrowBoxWidth + 1, cell.top(), kArrowBoxWidth, cell.height());
  painter.save();
  painter.fillRect(box, palette().color(QPalette::Button));
  const QColor light = palette().color(QPalette::Light);
  const QColor dark = palette().color(QPalette::Dark);
  for (int frame = 0; frame < 3; ++frame)
    DrawEdge(painter, box.adjusted(frame, frame, -frame, -frame), frame == 1 ? dark : light, frame == 1 ? light : dark);
  const QColor arrow =
      model_.Row(row).editable != 0 ? QColor(Qt::black) : palette().color(QPalette::Disabled, QPalette::Text);
  const QPoint c = box.center();
  const QPoint points[] = {{c.x() - 3, c.y() - 1}, {c.x() + 3, c.y() - 1}, {c.x(), c.y() + 2}};
  painter.setPen(arrow);
  painter.setBrush(arrow);
  painter.drawPolygon(points, 3);
  painter.restore();
}

// A line along the row's top edge as the bits say: the row above's edge
// bits, or the row's own top bits.
void InfoListView::PaintTopLine(QPainter& painter, const QRect& row, std::uint32_t bits, bool ownTop) {
  const std::uint32_t whole = ownTop ? kTopWhole : kEdgeWhole;
  const std::uint32_t each[3] = {ownTop ? kTopColumn0 : kEdgeColumn0, ownTop ? kTopColumn1 : kEdgeColumn1,
                                 ownTop ? kTopColumn2 : kEdgeColumn2};
  if ((bits & whole) != 0) {
    DrawHorizontal(painter, row.left(), row.left() + TotalWidth(), row.top());
    return;
  }
  if (!ownTop && (bits & kEdgeNone) != 0) return;
  for (std::uint32_t column = 0; column < 3 && static_cast<int>(column) < ColumnCount(); ++column) {
    if (column == 2 && ColumnCount() < 3) break;
    if ((bits & each[column]) == 0) continue;
    const QRect cell = CellRect(0, column);
    DrawHorizontal(painter, cell.left(), cell.right() + 1, row.top());
  }
}

void InfoListView::PaintGridLines(QPainter& painter, std::uint32_t row) {
  painter.save();
  painter.setPen(QPen(FromColorRef(kGridColour), 1));
  const QRect cell0 = CellRect(row, 0);
  const std::uint32_t bits = model_.Row(row).lines;
  if (row > 0) PaintTopLine(painter, cell0, model_.Row(row - 1).lines, false);
  PaintTopLine(painter, cell0, bits, true);
  // The last row closes the list with its own edge bits.
  if (row + 1 == model_.RowCount()) {
    const QRect below = cell0.translated(0, rowHeight_);
    PaintTopLine(painter, below.adjusted(0, -1, 0, -1), bits, false);
  }
  if ((bits & kNoSeparators) == 0) {
    painter.drawLine(cell0.left(), cell0.top(), cell0.left(), cell0.bottom());
    for (std::uint32_t column = 0; column < 3 && static_cast<int>(column) < ColumnCount(); ++column) {
      const QRect cell = CellRect(row, column);
      painter.drawLine(cell.right(), cell.top(), cell.right(), cell.bottom());
    }
  }
  painter.restore();
}
