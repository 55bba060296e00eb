// The information list's window over the core's row model (InfoListModel):
// up to five text columns drawn by the list itself (column 0's check boxes
// in the firmware update mode, hover colouring, drop-down arrow boxes, grid
// lines from the rows' line bits), the in-place edit and drop-down over the
// cell being edited, tooltips for long texts, and the column widths the
// rows ask for. What a click, a key or a choice does is the model's to say.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QRect>
#include <cstdint>

#include "devmgr/infolist/InfoList.h"

class QComboBox;
class QStandardItemModel;
class SubEdit;
class SubHeader;
class ToolTip;

class InfoListView : public QAbstractScrollArea {
 public:
  explicit InfoListView(InfoListModel& model, QWidget* parent = nullptr);
  ~InfoListView() override;

  InfoListModel& Model() const { return model_; }

  // Columns, counted by the model as well.
  int InsertColumn(const QString& title, int width);
  void DeleteColumn();
  int ColumnCount() const;
  int ColumnWidth(int column) const;
  void SetColumnWidth(int column, int width);
  // How wide the column must be for its header to show its title whole.
  int TitleWidth(int column) const;
  // The last column takes the width the others leave, less 4 pixels.
  void FitLastColumn();
  void SetRowHeight(int height);
  int RowHeight() const { return rowHeight_; }

  // The model's rows with the widths they ask for: column 0 as wide as a
  // caption and 8 pixels; a text block's columns 1 and 2 as its lines and
  // its third text need.
  std::uint32_t InsertFieldRow(std::uint32_t key, std::uint32_t sortKey, const char* caption, std::uint32_t lineBits,
                               const InfoRow& rowTemplate, const CellEditor* editor);
  std::uint32_t AddTextRow(std::uint32_t row, const char* caption, const char* value, const char* third);
  // Rows changed through the model alone: column 0 widened for their
  // captions, scroll range and editors brought up to date, repainted.
  void Refresh();

  // A cell in the viewport's coordinates; whether a point lies on a cell.
  QRect CellRect(std::uint32_t row, std::uint32_t column) const;
  bool CellAt(const QPoint& point, std::uint32_t* row, std::uint32_t* column) const;
  void EnsureRowVisible(std::uint32_t row);

  SubEdit* Edit() const { return edit_; }
  QComboBox* DropDown() const { return dropDown_; }
  ToolTip* Tip() const { return tip_; }
  SubHeader* Header() const { return header_; }
  // The editor cell under the mouse, coloured blue; empty when none.
  const QRect& HoverRect() const { return hover_; }

  // An editor cell this narrow puts its open editor out of sight.
  static constexpr int kNarrowCell = 18;
  static constexpr int kDropDownListHeight = 80;
  static constexpr int kArrowBoxWidth = 18;
  static constexpr int kWidthPadding = 8;
  static constexpr int kLastColumnSlack = 4;
  // The firmware update mode's column 0 under a row with a caption: this
  // text, then a check box centred 20 pixels left of the column's end; the
  // column is as wide as both need side by side.
  static constexpr const char* kUpdateFirmware = " Update Firmware";
  static constexpr int kCheckBoxSize = 12;
  static constexpr int kCheckBoxFromRight = 20;
  static constexpr int kCheckBoxRoom = kCheckBoxFromRight + kCheckBoxSize / 2;
  static constexpr int kTextInset = 2;

 protected:
  bool viewportEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void timerEvent(QTimerEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // InfoListPaint.cpp
  void PaintRows(QPainter& painter, const QRect& area);
  void PaintRow(QPainter& painter, std::uint32_t row);
  void PaintCheckColumn(QPainter& painter, std::uint32_t row, const QRect& cell);
  void PaintArrowBox(QPainter& painter, std::uint32_t row);
  void PaintGridLines(QPainter& painter, std::uint32_t row);
  void PaintTopLine(QPainter& painter, const QRect& row, std::uint32_t bits, bool ownTop);
  QColor CellTextColour(std::uint32_t row, std::uint32_t column) const;
  // InfoListView.cpp
  void Click(const QPoint& point);
  bool EditKey(int key);
  void TakeEditText();
  void ShowEditors();
  void PlaceEditors();
  void Hover(const QPoint& point);
  void WidenColumn(int column, const std::string& text, int room = kWidthPadding);
  bool CheckRow(std::uint32_t row) const;
  void UpdateScrollRange();
  int ColumnLeft(int column) const;
  int TotalWidth() const;
  int TextWidth(const std::string& text) const;
  void LayoutHeader();

  InfoListModel& model_;
  QStandardItemModel* titles_;
  SubHeader* header_;
  SubEdit* edit_;
  QComboBox* dropDown_;
  ToolTip* tip_;
  int rowHeight_;
  int headerHeight_ = 0;
  QRect hover_;
  QBasicTimer hoverTimer_;
  // The cell the shown editor was opened for.
  std::uint32_t openRow_ = 0;
  std::uint32_t openColumn_ = 0;
};
