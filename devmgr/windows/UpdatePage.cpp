/*
 * Builds the firmware update page's window: a list view over the page's rows and four controls
 * across the top, each click handed to the UpdateFirmwareDlg. The constructor registers the window
 * as the page's view and the destructor unregisters it, so the page reaches PageChanged and Busy
 * only while the window exists. PageChanged rereads every control's state from the page and
 * refreshes the list. Busy greys out Start and holds a wait cursor until it is called with false.
 */
#include "devmgr/windows/UpdatePage.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>

#include "devmgr/windows/InfoListView.h"

namespace {

constexpr int kButtonHeight = 24;
constexpr int kButtonWidth = 110;
constexpr int kCheckWidth = 250;
constexpr int kGap = 6;
// The list starts below the buttons: 4 + 24 + 6 = 34 pixels from the top.
constexpr int kListTop = UpdatePage::kEdge + kButtonHeight + kGap;

// Names the button after its id, so id 1005 gives "button1005".
QPushButton* NewButton(const char* text, int id, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString("button%1").arg(id));
  return button;
}

}  // namespace

UpdatePage::UpdatePage(UpdateFirmwareDlg& page, std::function<void()> shown, QWidget* parent)
    : QWidget(parent),
      page_(page),
      shown_(std::move(shown)),
      list_(new InfoListView(page.List(), this)),
      start_(NewButton("Start Update", 1005, this)),
      same_(new QCheckBox("Same Configuration For All Devices", this)),
      save_(NewButton("Save Config file", 1006, this)),
      load_(NewButton("Load Config File", 1007, this)) {
  setWindowTitle("Firmware Update");
  setObjectName("page132");
  list_->setObjectName("list1009");
  same_->setObjectName("check1038");
  list_->InsertColumn("Device", 120);
  list_->InsertColumn("Field", 170);
  list_->InsertColumn("Value", 410);
  list_->SetRowHeight(kRowHeight);
  int left = kEdge;
  // Places the four controls left to right on the top edge, with 6 pixels between them: Start at x
  // = 4, the check box (250 wide) at 120, Save at 376 and Load at 492.
  for (QWidget* control : {static_cast<QWidget*>(start_), static_cast<QWidget*>(same_), static_cast<QWidget*>(save_),
                           static_cast<QWidget*>(load_)}) {
    const int width = control == same_ ? kCheckWidth : kButtonWidth;
    control->setGeometry(left, kEdge, width, kButtonHeight);
    left += width + kGap;
  }
  connect(start_, &QPushButton::clicked, this, [this] { page_.OnStartUpdate(); });
  connect(same_, &QCheckBox::clicked, this, [this](bool checked) { page_.OnSameConfigToggled(checked); });
  // Saving and loading are followed by PageChanged, so the controls and the list show what the
  // page now holds.
  connect(save_, &QPushButton::clicked, this, [this] {
    page_.OnSaveConfig();
    PageChanged();
  });
  connect(load_, &QPushButton::clicked, this, [this] {
    page_.OnLoadConfig();
    PageChanged();
  });
  // Registers as the view before the first PageChanged, so that later changes to the page reach
  // this window.
  page_.SetView(this);
  PageChanged();
}

UpdatePage::~UpdatePage() {
  page_.SetView(nullptr);
  // Without this, a wait cursor pushed by Busy(true) would stay on the application after the page
  // is gone.
  if (busy_) QApplication::restoreOverrideCursor();
}

void UpdatePage::PageChanged() {
  // Start is enabled only while the page allows it and no update runs.
  start_->setEnabled(page_.StartUpdateEnabled() && !page_.Updating());
  same_->setChecked(page_.SameConfigForAll());
  same_->setEnabled(page_.CanShare());
  list_->Refresh();
}

void UpdatePage::Busy(bool busy) {
  // A repeated call with the same state returns here, so each override cursor is pushed once and
  // restored once.
  if (busy == busy_) return;
  busy_ = busy;
  start_->setEnabled(!busy && page_.StartUpdateEnabled());
  if (busy)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

void UpdatePage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The page runs its own show handling before the callback, so the rows are built when `shown_`
  // runs.
  page_.OnShowWindow();
  if (shown_) shown_();
}

void UpdatePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
}

// The list keeps its top-left corner and reaches 4 pixels short of the
// right edge, and the bottom.
void UpdatePage::LayOut() {
  // On a 700×400 page the list sits at (4, 34) and is 692×366; std::max keeps the size from going
  // negative on a page smaller than the margins.
  list_->setGeometry(kEdge, kListTop, std::max(0, width() - kEdge - kEdge), std::max(0, height() - kListTop));
}
