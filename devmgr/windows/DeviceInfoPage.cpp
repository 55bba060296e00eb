/*
 * A Qt view over an EEPromFlashPage. The constructor builds the caption labels, the tree, the
 * information list and a fixed row of kPageButtons Buttons, then registers itself with SetView and
 * pulls the first tree and button states. From then on the page calls back through ListRebuilt,
 * ListChanged, TreeChanged, ButtonsChanged and Busy, while user actions go the other way through
 * OnButton, SelectNode and OnShow. choosing_ mutes the tree's currentItemChanged while the view
 * changes the tree itself, so only the user's selections reach SelectNode. The destructor
 * unregisters, so the page is left with no pointer to a destroyed view.
 */
#include "devmgr/windows/DeviceInfoPage.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QTreeWidget>

#include "devmgr/windows/Button.h"
#include "devmgr/windows/InfoListView.h"
#include "devmgr/windows/MainDialog.h"
#include "devmgr/windows/WindowColours.h"

namespace {

// The buttons' controls, in slot order.
constexpr std::array<int, kPageButtons> kButtonIds = {1010, 1011, 1033, 1012, 1013, 1014, 1005, 1009, 1015, 1017, 1018};
// Slot 6 is drawn 112 pixels wide instead of 75.
constexpr std::size_t kWideSlot = 6;
constexpr int kButtonWidth = 75;
constexpr int kWideButtonWidth = 112;
constexpr int kButtonHeight = 24;
constexpr int kEdge = 4;
constexpr int kGap = 2;
// The captions sit 6 pixels below the buttons, at 4+24+6=34, and the tree and list start at
// 34+16=50.
constexpr int kCaptionTop = kEdge + kButtonHeight + 6;
constexpr int kCaptionHeight = 16;
constexpr int kTreeWidth = 220;
constexpr int kIconSize = 16;

// The icons' colours: the plain chip, then the states the sections show.
constexpr std::array<std::uint32_t, kTreeImages> kImageColours = {
    0x808080, 0x00C0E0, 0x30B030, 0x0080FF, 0xC06000, 0x909090, 0x909090, 0x2080FF, 0x40A0FF, 0xA040A0, 0xC060C0};
constexpr std::array<bool, kTreeImages> kImageLocked = {false, true, false, true, false, false,
                                                        false, false, false, false, false};
constexpr std::array<bool, kTreeImages> kImageMarked = {false, false, false, false, true, false,
                                                        false, true,  false, false, true};

}  // namespace

// Image numbers outside 0 to 10 draw image 0. Image 0 is a chip outline with pins at x=4, 7 and 10
// on its top and bottom; every other image is a rounded square in its colour. The locked and
// marked flags overlay an arc over a black block, or a white dot.
QIcon DeviceInfoPage::TreeIcon(std::uint32_t image) {
  const std::uint32_t index = image < kTreeImages ? image : 0;
  QPixmap picture(kIconSize, kIconSize);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::black);
  painter.setBrush(FromColorRef(kImageColours[index]));
  if (index == 0) {
    // A chip with its pins.
    painter.drawRect(3, 3, 9, 9);
    for (int pin = 4; pin <= 10; pin += 3) {
      painter.drawLine(pin, 0, pin, 2);
      painter.drawLine(pin, 13, pin, 15);
    }
  } else {
    painter.drawRoundedRect(1, 1, 13, 13, 3, 3);
  }
  if (kImageLocked[index]) {
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(5, 3, 6, 6, 0, 180 * 16);
    painter.setBrush(Qt::black);
    painter.drawRect(4, 7, 8, 5);
  }
  if (kImageMarked[index]) {
    painter.setBrush(Qt::white);
    painter.drawEllipse(5, 5, 5, 5);
  }
  return QIcon(picture);
}

DeviceInfoPage::DeviceInfoPage(EEPromFlashPage& page, MainDialog& main, QWidget* parent)
    : QWidget(parent), page_(page), main_(main), tree_(new QTreeWidget(this)), list_(new InfoListView(page.List(), this)) {
  setWindowTitle("Device Info");
  setObjectName("page103");
  tree_->setObjectName("tree1001");
  tree_->setHeaderHidden(true);
  tree_->setIconSize(QSize(kIconSize, kIconSize));
  list_->setObjectName("list1006");
  auto* device = new QLabel(" Device", this);
  device->setGeometry(kEdge, kCaptionTop, kTreeWidth, kCaptionHeight);
  auto* information = new QLabel(" Information", this);
  information->setObjectName("informationCaption");
  information->setGeometry(kEdge + kTreeWidth + kGap, kCaptionTop, 200, kCaptionHeight);
  // Buttons run left to right from kEdge with 2-pixel gaps, so slot 6 starts at 4+6*77=466 and
  // slot 7 at 466+114=580.
  int left = kEdge;
  for (std::size_t slot = 0; slot < kPageButtons; ++slot) {
    auto* button = new Button(QString(), this);
    button->setObjectName(QString("button%1").arg(kButtonIds[slot]));
    const int width = slot == kWideSlot ? kWideButtonWidth : kButtonWidth;
    button->setGeometry(left, kEdge, width, kButtonHeight);
    left += width + kGap;
    // slot is captured by value, so each button reports its own index to OnButton.
    connect(button, &QPushButton::clicked, this, [this, slot] { page_.OnButton(slot); });
    buttons_[slot] = button;
  }
  // The first button's colours, read before any SetColours call, are the plain face and text;
  // ButtonsChanged puts them back on a slot that no longer needs a reset.
  buttonFace_ = buttons_[0]->Background(Button::kBackgroundPair);
  buttonText_ = buttons_[0]->TextColour(Button::kTextPair);
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    // The item is null while the tree is being cleared.
    if (choosing_ || item == nullptr) return;
    page_.SelectNode(item->data(0, Qt::UserRole).toInt());
  });
  // Registers before the first pulls, so page changes from now on reach this view.
  page_.SetView(this);
  RebuildTree();
  ButtonsChanged();
}

DeviceInfoPage::~DeviceInfoPage() { page_.SetView(nullptr); }

QTreeWidgetItem* DeviceInfoPage::Item(int node) const {
  return node >= 0 && static_cast<std::size_t>(node) < items_.size() ? items_[node] : nullptr;
}

void DeviceInfoPage::RebuildTree() {
  // choosing_ stays set through the clear and the refill, so the selection changes they cause do
  // not reach SelectNode. Each item keeps its node index under Qt::UserRole. A node's parent must
  // come earlier in the list, because items_[node.parent] has to exist already.
  choosing_ = true;
  tree_->clear();
  items_.clear();
  const std::vector<DeviceTreeNode>& nodes = page_.Tree();
  for (std::size_t index = 0; index < nodes.size(); ++index) {
    const DeviceTreeNode& node = nodes[index];
    QTreeWidgetItem* item = node.parent < 0 ? new QTreeWidgetItem(tree_) : new QTreeWidgetItem(items_[node.parent]);
    item->setText(0, QString::fromStdString(node.label));
    item->setIcon(0, TreeIcon(node.image));
    item->setData(0, Qt::UserRole, static_cast<int>(index));
    items_.push_back(item);
  }
  tree_->expandAll();
  choosing_ = false;
}

// The page's tree as it stands: made anew when its nodes changed, else its
// icons and selection brought up to date.
void DeviceInfoPage::TreeChanged() {
  const std::vector<DeviceTreeNode>& nodes = page_.Tree();
  // Only the count and the labels are compared: a change of images alone refreshes the icons
  // without a rebuild. When page_.Selected() is out of range, Item gives null and the current item
  // is left as it is.
  bool same = nodes.size() == items_.size();
  for (std::size_t i = 0; same && i < nodes.size(); ++i)
    same = items_[i]->text(0) == QString::fromStdString(nodes[i].label);
  if (!same) RebuildTree();
  choosing_ = true;
  for (std::size_t i = 0; i < nodes.size(); ++i) items_[i]->setIcon(0, TreeIcon(nodes[i].image));
  if (QTreeWidgetItem* selected = Item(page_.Selected())) tree_->setCurrentItem(selected);
  choosing_ = false;
}

void DeviceInfoPage::ListRebuilt() {
  TreeChanged();
  while (list_->ColumnCount() > 0) list_->DeleteColumn();
  for (const ListColumn& column : page_.Columns())
    list_->InsertColumn(QString::fromStdString(column.title), column.width);
  list_->Refresh();
  // The columns are made anew at their first widths: the last one takes the
  // rest again, as it did when the page was sized.
  list_->FitLastColumn();
}

void DeviceInfoPage::ListChanged() { list_->Refresh(); }

void DeviceInfoPage::ButtonsChanged() {
  const auto& slots = page_.Buttons();
  for (std::size_t i = 0; i < kPageButtons; ++i) {
    Button* button = buttons_[i];
    button->setText(QString::fromStdString(slots[i].label));
    button->setEnabled(slots[i].enabled);
    button->setVisible(slots[i].shown);
    // The background turns kResetNeededColour while the slot needs a reset, and otherwise goes
    // back to the stored face; the text colour is always the plain one.
    button->SetColours(Button::kBackgroundPair, slots[i].resetNeeded ? FromColorRef(kResetNeededColour) : buttonFace_,
                       buttonText_);
  }
}

// Qt stacks override cursors, so each Busy(true) needs its own Busy(false) to bring the normal
// cursor back.
void DeviceInfoPage::Busy(bool busy) {
  if (busy)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

void DeviceInfoPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // OnShow runs only when the page has nodes, but the menu item is enabled on every show.
  if (!page_.Tree().empty()) page_.OnShow();
  main_.EnableInternalMenuItem(kCommandLoopProgramReset, true);
}

void DeviceInfoPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
}

// The tree keeps its left and top and takes the page's height; the list
// keeps its left and top and reaches one pixel short of the right edge.
void DeviceInfoPage::LayOut() {
  // Example: on a 600x400 page, the tree is 220x350 at (4,50) and the list starts at 226 with
  // width 600-1-226=373; std::max keeps the sizes from going negative on a tiny page.
  const int top = kCaptionTop + kCaptionHeight;
  tree_->setGeometry(kEdge, top, kTreeWidth, std::max(0, height() - top));
  const int listLeft = kEdge + kTreeWidth + kGap;
  list_->setGeometry(listLeft, top, std::max(0, width() - 1 - listLeft), std::max(0, height() - top));
}
