// The "Device Info" page's window over EEPromFlashPage: the tree of boards
// and components with its eleven icons, the information list in its EEPROM
// mode, the row of eleven tool buttons that follow the selected node, and
// the wait cursor while an operation runs.
#pragma once

#include <QIcon>
#include <QWidget>
#include <array>
#include <vector>

#include "devmgr/deviceinfo/EEPromFlashPage.h"

class Button;
class InfoListView;
class MainDialog;
class QTreeWidget;
class QTreeWidgetItem;

class DeviceInfoPage : public QWidget, public PageView {
 public:
  DeviceInfoPage(EEPromFlashPage& page, MainDialog& main, QWidget* parent = nullptr);
  ~DeviceInfoPage() override;

  EEPromFlashPage& Page() const { return page_; }
  QTreeWidget* Tree() const { return tree_; }
  InfoListView* List() const { return list_; }
  Button* SlotButton(std::size_t slot) const { return slot < buttons_.size() ? buttons_[slot] : nullptr; }
  // The tree's item of a node of the page.
  QTreeWidgetItem* Item(int node) const;
  // The picture of tree image `image` (0 to 10).
  static QIcon TreeIcon(std::uint32_t image);

  // PageView.
  void ListRebuilt() override;
  void ListChanged() override;
  void TreeChanged() override;
  void ButtonsChanged() override;
  void Busy(bool busy) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void RebuildTree();
  void LayOut();

  EEPromFlashPage& page_;
  MainDialog& main_;
  QTreeWidget* tree_;
  InfoListView* list_;
  std::array<Button*, kPageButtons> buttons_{};
  std::vector<QTreeWidgetItem*> items_;
  QColor buttonFace_;
  QColor buttonText_;
  bool choosing_ = false;
};
