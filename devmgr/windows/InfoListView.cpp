/*
 * Connects the list window to its row model: clicks, editing keys, drop-down choices and focus
 * losses go to the model, and Refresh then re-reads it to widen column 0, reset the scroll ranges,
 * show or hide the editors and repaint. The column titles live in a private item model that the
 * header shows, and its column count is the view's, kept in step with the row model's. The
 * vertical scroll bar counts whole rows and the horizontal one pixels, and CellRect and CellAt
 * work from both. An editor cell under the mouse stays coloured until a 1 ms timer finds the
 * cursor gone.
 */
#include "devmgr/windows/InfoListView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTimerEvent>

#include "devmgr/windows/InfoListEditors.h"
#include "devmgr/windows/ToolTip.h"

namespace {

constexpr int kHoverCheckMs = 1;
constexpr std::uint32_t kTipFlags = 0;

QString Text(const std::string& text) { return QString::fromStdString(text); }

std::uint32_t EditorColumnOf(const InfoRow& row) { return row.flags & kInfoRowEditorColumnMask; }

}  // namespace

// The edit, drop-down and tooltip are children of the viewport, so the viewport coordinates
// CellRect returns place them directly; rows start 4 pixels taller than the application font's
// line height.
InfoListView::InfoListView(InfoListModel& model, QWidget* parent)
    : QAbstractScrollArea(parent),
      model_(model),
      titles_(new QStandardItemModel(0, 0, this)),
      header_(new SubHeader(this)),
      edit_(new SubEdit(viewport())),
      dropDown_(new QComboBox(viewport())),
      tip_(new ToolTip(viewport(), kTipFlags)),
      rowHeight_(QFontMetrics(QApplication::font()).height() + 4) {
  setFont(QApplication::font());
  viewport()->setMouseTracking(true);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
  header_->setModel(titles_);
  // A column may be made as narrow as its owner likes.
  header_->setMinimumSectionSize(1);
  // The header's height, measured on a title: a list laid out before its
  // columns are made shows its header all the same, and its rows never move
  // when they come.
  titles_->insertColumn(0);
  titles_->setHeaderData(0, Qt::Horizontal, QStringLiteral("Title"));
  headerHeight_ = header_->sizeHint().height();
  titles_->removeColumn(0);
  // A dragged divider changes TotalWidth, so the horizontal range is recomputed and the rows
  // repainted with the new widths.
  connect(header_, &QHeaderView::sectionResized, this, [this] {
    UpdateScrollRange();
    viewport()->update();
  });
  edit_->setFont(font());
  edit_->hide();
  // Filtering both editors here lets eventFilter see their key presses and focus losses before the
  // widgets handle them.
  edit_->installEventFilter(this);
  dropDown_->setFont(font());
  dropDown_->view()->setFixedHeight(kDropDownListHeight);
  dropDown_->hide();
  dropDown_->installEventFilter(this);
  // activated fires for a choice the person makes, not for the setCurrentIndex in ShowEditors, so
  // the model hears only real choices; Refresh then shows whatever the model makes of it.
  connect(dropDown_, &QComboBox::activated, this, [this](int index) {
    model_.DropDownChanged(static_cast<std::uint32_t>(index));
    Refresh();
  });
  LayoutHeader();
}

InfoListView::~InfoListView() {
  // The editors outlive this part of the list; their last focus changes are not its business.
  edit_->removeEventFilter(this);
  dropDown_->removeEventFilter(this);
}

// Columns are only appended: the new index is the count before insertion, 0 for the first, and the
// model gets its own column in step.
int InfoListView::InsertColumn(const QString& title, int width) {
  const int column = titles_->columnCount();
  titles_->insertColumn(column);
  titles_->setHeaderData(column, Qt::Horizontal, title);
  header_->resizeSection(column, width);
  model_.InsertColumn();
  UpdateScrollRange();
  return column;
}

// Only the last column goes; with none the call does nothing, and the model is not told either.
void InfoListView::DeleteColumn() {
  if (titles_->columnCount() == 0) return;
  titles_->removeColumn(titles_->columnCount() - 1);
  model_.DeleteColumn();
  UpdateScrollRange();
}

int InfoListView::ColumnCount() const { return titles_->columnCount(); }

int InfoListView::ColumnWidth(int column) const { return column < ColumnCount() ? header_->sectionSize(column) : 0; }

void InfoListView::SetColumnWidth(int column, int width) {
  if (column < ColumnCount()) header_->resizeSection(column, width);
}

int InfoListView::TitleWidth(int column) const { return column < ColumnCount() ? header_->TitleWidth(column) : 0; }

void InfoListView::SetRowHeight(int height) {
  rowHeight_ = height;
  UpdateScrollRange();
  viewport()->update();
}

int InfoListView::TextWidth(const std::string& text) const { return fontMetrics().horizontalAdvance(Text(text)); }

// Only ever widens. E.g. text 50 pixels wide with the default room of 8: a 40-pixel column becomes
// 58, a 70-pixel column stays.
void InfoListView::WidenColumn(int column, const std::string& text, int room) {
  const int wanted = TextWidth(text) + room;
  if (ColumnWidth(column) < wanted) SetColumnWidth(column, wanted);
}

std::uint32_t InfoListView::InsertFieldRow(std::uint32_t key, std::uint32_t sortKey, const char* caption,
                                           std::uint32_t lineBits, const InfoRow& rowTemplate,
                                           const CellEditor* editor) {
  // The model picks the row's place; column 0 grows for the new caption, and Refresh does the same
  // for every row and updates the editors.
  const std::uint32_t row = model_.InsertFieldRow(key, sortKey, caption, lineBits, rowTemplate, editor);
  WidenColumn(0, model_.Text(row, 0));
  Refresh();
  return row;
}

std::uint32_t InfoListView::AddTextRow(std::uint32_t row, const char* caption, const char* value, const char* third) {
  const std::uint32_t next = model_.AddTextRow(row, caption, value, third);
  const bool withThird = third != nullptr && *third != '\0';
  const int client = viewport()->width();
  if (caption != nullptr) WidenColumn(0, caption);
  // Each line the model added, from row up to next, resizes the columns: column 2, or column 1
  // when there is no third text, takes the rest of the viewport or its text plus padding,
  // whichever is larger. E.g. viewport 400, column 0 at 100, a 250-pixel line: 258 fits in 300, so
  // column 1 becomes 300.
  for (std::uint32_t at = row; at < next; ++at) {
    const int line = TextWidth(model_.Text(at, 1));
    if (withThird) {
      WidenColumn(1, model_.Text(at, 1));
      const int left = client - ColumnWidth(0) - ColumnWidth(1);
      const int needed = TextWidth(third) + kWidthPadding;
      SetColumnWidth(2, needed <= left ? left : needed);
    } else {
      const int left = client - ColumnWidth(0);
      SetColumnWidth(1, line + kWidthPadding <= left ? left : line + kWidthPadding);
    }
  }
  Refresh();
  return next;
}

bool InfoListView::CheckRow(std::uint32_t row) const {
  return model_.Mode() == kInfoListFirmwareUpdate && row > 0 && row < model_.RowCount() &&
         !model_.Text(row - 1, 0).empty();
}

void InfoListView::Refresh() {
  for (std::uint32_t row = 0; row < model_.RowCount(); ++row) {
    WidenColumn(0, model_.Text(row, 0));
    // Beyond the text: both insets and the check box's room, 2 * 2 + 26 = 30 pixels.
    if (CheckRow(row)) WidenColumn(0, kUpdateFirmware, 2 * kTextInset + kCheckBoxRoom);
  }
  UpdateScrollRange();
  ShowEditors();
  viewport()->update();
}

int InfoListView::ColumnLeft(int column) const {
  int left = 0;
  for (int i = 0; i < column && i < ColumnCount(); ++i) left += ColumnWidth(i);
  return left;
}

int InfoListView::TotalWidth() const { return ColumnLeft(ColumnCount()); }

QRect InfoListView::CellRect(std::uint32_t row, std::uint32_t column) const {
  const int first = verticalScrollBar()->value();
  // E.g. vertical bar at 5, row 7, height 20: top 40; rows above the scroll position get negative
  // tops.
  return QRect(ColumnLeft(static_cast<int>(column)) - horizontalScrollBar()->value(),
               (static_cast<int>(row) - first) * rowHeight_, ColumnWidth(static_cast<int>(column)), rowHeight_);
}

bool InfoListView::CellAt(const QPoint& point, std::uint32_t* row, std::uint32_t* column) const {
  if (point.y() < 0 || rowHeight_ <= 0) return false;
  const int index = point.y() / rowHeight_ + verticalScrollBar()->value();
  if (index >= static_cast<int>(model_.RowCount())) return false;
  *row = static_cast<std::uint32_t>(index);
  const int x = point.x() + horizontalScrollBar()->value();
  for (int c = 0, left = 0; c < ColumnCount(); left += ColumnWidth(c), ++c) {
    if (x >= left && x < left + ColumnWidth(c)) {
      *column = static_cast<std::uint32_t>(c);
      return true;
    }
  }
  // On the row, right of the last column: no cell.
  *column = kInfoListColumns;
  return true;
}

void InfoListView::EnsureRowVisible(std::uint32_t row) {
  // Scrolls as little as needed: a row above the view becomes the top row, one below becomes the
  // bottom row. E.g. 10 rows visible, bar at 0, row 12: bar goes to 3.
  const int visible = std::max(1, viewport()->height() / std::max(1, rowHeight_));
  QScrollBar* bar = verticalScrollBar();
  const int index = static_cast<int>(row);
  if (index < bar->value()) bar->setValue(index);
  if (index >= bar->value() + visible) bar->setValue(index - visible + 1);
}

void InfoListView::UpdateScrollRange() {
  // Only whole rows count as visible. E.g. 25 rows with 10 visible gives a range of 0 to 15, so
  // the last row can reach the bottom.
  const int visible = std::max(1, viewport()->height() / std::max(1, rowHeight_));
  verticalScrollBar()->setRange(0, std::max(0, static_cast<int>(model_.RowCount()) - visible));
  verticalScrollBar()->setPageStep(visible);
  horizontalScrollBar()->setRange(0, std::max(0, TotalWidth() - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
}

// The header over the rows, as high as a title needs whether or not the
// list has columns yet (a header without sections measures 0 high).
void InfoListView::LayoutHeader() {
  const int height = headerHeight_;
  // The top margin pushes the viewport down; the header is then set in that gap, read from the
  // viewport's new geometry.
  setViewportMargins(0, height, 0, 0);
  const QRect area = viewport()->geometry();
  header_->setGeometry(area.left(), area.top() - height, area.width(), height);
}

void InfoListView::FitLastColumn() {
  if (ColumnCount() == 0) return;
  const int last = ColumnCount() - 1;
  // E.g. viewport 600 wide and 450 taken by the other columns: the last becomes 146. When the
  // others already fill the view, the last keeps its width.
  const int left = viewport()->width() - ColumnLeft(last) - kLastColumnSlack;
  if (left > 0) SetColumnWidth(last, left);
}

void InfoListView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  LayoutHeader();
  FitLastColumn();
  UpdateScrollRange();
  setFocus(Qt::OtherFocusReason);
}

// The deltas are not used: CellRect reads the bars itself, so a repaint puts the rows in place,
// and the header is offset to match.
void InfoListView::scrollContentsBy(int, int) {
  header_->setOffset(horizontalScrollBar()->value());
  viewport()->update();
}

bool InfoListView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Paint) {
    // Placing the editors on every paint keeps them over their cell through scrolling and column
    // changes.
    PlaceEditors();
    QPainter painter(viewport());
    PaintRows(painter, static_cast<QPaintEvent*>(event)->rect());
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

// The edit's text as the person left it, for the model to commit.
void InfoListView::TakeEditText() {
  if (model_.Shown() == CellEditorShown::kEdit) model_.SetEditText(edit_->text().toStdString());
}

void InfoListView::Click(const QPoint& point) {
  std::uint32_t row = model_.RowCount();
  std::uint32_t column = 0;
  // A point on no row passes RowCount() as the row, which the model gets as a click outside the
  // rows; the edit's text reaches the model before it decides.
  if (!CellAt(point, &row, &column)) row = model_.RowCount();
  TakeEditText();
  model_.Click(row, column);
  Refresh();
}

void InfoListView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  Click(event->position().toPoint());
}

void InfoListView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseDoubleClickEvent(event);
  Click(event->position().toPoint());
}

// Shows, fills or hides the edit and the drop-down as the model says.
void InfoListView::ShowEditors() {
  const CellEditorShown shown = model_.Shown();
  if (shown != CellEditorShown::kDropDown && dropDown_->isVisible()) dropDown_->hide();
  if (shown != CellEditorShown::kEdit && edit_->isVisible()) edit_->hide();
  // The same cell with its editor already shown is not refilled, so what the person typed stays; a
  // new cell reloads the editor from the model.
  const bool moved = model_.EditRow() != openRow_ || model_.EditColumn() != openColumn_;
  openRow_ = model_.EditRow();
  openColumn_ = model_.EditColumn();
  if (shown == CellEditorShown::kEdit && (moved || !edit_->isVisible())) {
    edit_->setText(Text(model_.EditText()));
    PlaceEditors();
    edit_->show();
    edit_->setFocus(Qt::OtherFocusReason);
  }
  if (shown == CellEditorShown::kDropDown && (moved || !dropDown_->isVisible())) {
    dropDown_->clear();
    for (const std::string& name : model_.DropDownNames()) dropDown_->addItem(Text(name));
    dropDown_->setCurrentIndex(static_cast<int>(model_.DropDownSelection()));
    PlaceEditors();
    dropDown_->show();
    dropDown_->setFocus(Qt::OtherFocusReason);
    if (model_.DropDownOpensAtOnce()) dropDown_->showPopup();
  }
}

// The open editor stays over its cell while the cell can hold it, and is
// moved out of sight otherwise.
void InfoListView::PlaceEditors() {
  QWidget* editor = model_.Shown() == CellEditorShown::kEdit       ? static_cast<QWidget*>(edit_)
                    : model_.Shown() == CellEditorShown::kDropDown ? static_cast<QWidget*>(dropDown_)
                                                                   : nullptr;
  if (editor == nullptr) return;
  QRect cell = CellRect(model_.EditRow(), model_.EditColumn());
  const bool fits = cell.width() > kNarrowCell && cell.top() >= 0 && cell.top() < viewport()->height();
  // Moved far outside the viewport rather than hidden, so the editor stays shown with its contents
  // while its cell is scrolled away or too narrow.
  if (!fits) cell.moveTo(-cell.width() - viewport()->width() - 1000, -cell.height() - 1000);
  if (editor == edit_) {
    // One pixel in from the cell's left edge.
    edit_->Place(cell.adjusted(1, 0, 0, 0));
  } else if (dropDown_->geometry() != cell) {
    dropDown_->setGeometry(cell);
  }
}

bool InfoListView::EditKey(int key) {
  // A handled key returns true, so the edit never sees it; other keys return false and reach the
  // edit as typing.
  switch (key) {
    case Qt::Key_Escape:
      model_.CancelEdit();
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      TakeEditText();
      model_.CommitEdit();
      break;
    case Qt::Key_Tab:
      TakeEditText();
      model_.Tab();
      EnsureRowVisible(model_.RowInView());
      break;
    default:
      return false;
  }
  Refresh();
  return true;
}

bool InfoListView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::KeyPress)
    return EditKey(static_cast<QKeyEvent*>(event)->key());
  if (event->type() == QEvent::FocusOut && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
    // Losing the focus does what a click elsewhere does.
    if (watched == edit_ && model_.Shown() == CellEditorShown::kEdit) {
      TakeEditText();
      model_.CommitEdit();
      Refresh();
    } else if (watched == dropDown_ && model_.Shown() == CellEditorShown::kDropDown &&
               QApplication::activePopupWidget() == nullptr) {
      // Its own list opening takes the focus without closing it.
      model_.Click(model_.RowCount(), 0);
      Refresh();
    }
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}

void InfoListView::mouseMoveEvent(QMouseEvent* event) {
  Hover(event->position().toPoint());
  QAbstractScrollArea::mouseMoveEvent(event);
}

void InfoListView::Hover(const QPoint& point) {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  if (!CellAt(point, &row, &column) || column >= kInfoListColumns) return;
  const InfoRow& record = model_.Row(row);
  // A shown tip is left alone; a new one needs the row's flag for column 2 or the last column, and
  // the last column's text must be over one character long.
  if (!tip_->isVisible()) {
    const auto last = static_cast<std::uint32_t>(ColumnCount() - 1);
    if (column == 2 && (record.flags & kInfoRowTooltipColumn2) != 0)
      tip_->Show(Text(model_.Text(row, 2)), point, CellRect(row, 2));
    else if (column == last && (record.flags & kInfoRowTooltipLastColumn) != 0 && model_.Text(row, last).size() > 1)
      tip_->Show(Text(model_.Text(row, last)), point, CellRect(row, last));
  }
  // hover_ is taken only when empty, so the first editor cell keeps it until the timer clears it,
  // even if the cursor moves to another.
  if (column == EditorColumnOf(record) && hover_.isNull()) {
    hover_ = CellRect(row, column);
    viewport()->update(hover_);
    hoverTimer_.start(kHoverCheckMs, this);
  }
}

void InfoListView::timerEvent(QTimerEvent* event) {
  if (event->timerId() != hoverTimer_.timerId()) return QAbstractScrollArea::timerEvent(event);
  if (hover_.contains(viewport()->mapFromGlobal(QCursor::pos()))) return;
  // Repainting the old rectangle returns its text to the normal colour.
  viewport()->update(hover_);
  hover_ = QRect();
  hoverTimer_.stop();
}
