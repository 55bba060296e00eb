// The "Firmware Update" page's window over UpdateFirmwareDlg: the list of
// boards with their configurations and states (20-pixel rows), "Start
// Update", "Same Configuration For All Devices", "Save Config file" and
// "Load Config File". It shows the page's rows and controls as the page
// leaves them and hands every click to it.
#pragma once

#include <QWidget>
#include <functional>

#include "devmgr/update/UpdateFirmwareDlg.h"

class InfoListView;
class QCheckBox;
class QPushButton;

class UpdatePage : public QWidget, public UpdatePageView {
 public:
  // `shown` runs each time the page is shown, once its rows are built.
  UpdatePage(UpdateFirmwareDlg& page, std::function<void()> shown, QWidget* parent = nullptr);
  ~UpdatePage() override;

  UpdateFirmwareDlg& Page() const { return page_; }
  InfoListView* List() const { return list_; }
  QPushButton* StartButton() const { return start_; }
  QCheckBox* SameBox() const { return same_; }
  QPushButton* SaveButton() const { return save_; }
  QPushButton* LoadButton() const { return load_; }

  // UpdatePageView.
  void PageChanged() override;
  void Busy(bool busy) override;

  static constexpr int kRowHeight = 20;
  static constexpr int kEdge = 4;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void LayOut();

  UpdateFirmwareDlg& page_;
  std::function<void()> shown_;
  InfoListView* list_;
  QPushButton* start_;
  QCheckBox* same_;
  QPushButton* save_;
  QPushButton* load_;
  bool busy_ = false;
};
