// The start-up dialog: the boards an unattended start found, with their
// serial numbers, configurations and states, and the question how their
// firmware is to be updated: Automatic (1016), Manual (1005) or Cancel (1017,
// also when the window is closed). With "/h" only the buttons the rows allow
// are shown, centred (Cancel alone when they allow none).
#pragma once

#include <QDialog>
#include <memory>
#include <span>
#include <string>

#include "devmgr/UserInterface.h"

class InfoListModel;
class InfoListView;
class QLabel;
class QPushButton;

class StartupDlg : public QDialog {
 public:
  StartupDlg(std::span<const STARTUP_DLG_INFO> rows, bool hideButtons, const std::string& version,
             QWidget* parent = nullptr);
  ~StartupDlg() override;

  InfoListView* List() const { return list_; }
  QPushButton* AutomaticButton() const { return automatic_; }
  QPushButton* ManualButton() const { return manual_; }
  QPushButton* CancelButton() const { return cancel_; }

  static constexpr int kButtonGap = 24;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  void AddColumn(const char* title, int width);
  void AddColumns(bool withIniColumn);
  int ListWidth() const;
  void AddRows(std::span<const STARTUP_DLG_INFO> rows, bool withIniColumn);
  void CentreEnabledButtons();
  QPushButton* MakeButton(const char* text, int id, int left);

  std::unique_ptr<InfoListModel> model_;
  InfoListView* list_;
  QPushButton* automatic_ = nullptr;
  QPushButton* manual_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* headerMarker_ = nullptr;
  QLabel* listMarker_ = nullptr;
};
