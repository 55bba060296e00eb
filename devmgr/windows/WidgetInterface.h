// The device manager's interface in windows (Qt 6 Widgets): message boxes,
// file dialogs, the output pane's lines, the progress bar, the choosers of
// the information list's button editors, and the waiting while a worker runs
// a long device operation: the windows keep painting and a left click reaches
// no control, it only brings the focus back to the main window.
#pragma once

#include <QBasicTimer>
#include <QObject>
#include <QPointer>
#include <memory>


#include "devmgr/UserInterface.h"

#include <QPlainTextEdit>
#include <QProgressBar>
class QWidget;

class WidgetInterface : public UserInterface {
 public:
  WidgetInterface();
  ~WidgetInterface() override;

  int MessageBox(const std::string& text, const std::string& caption, std::uint32_t type) override;
  bool ConfirmRestart(const std::string& question) override;
  bool ChooseFile(const FileChoice& choice, std::string* path) override;
  void OutputLine(std::uint32_t level, const std::string& line) override;
  void ProgressMode(bool on, std::uint32_t step) override;
  void Progress(std::uint32_t index, std::uint32_t count) override;
  int StartupDialog(std::span<const STARTUP_DLG_INFO> rows, bool hideButtons, const std::string& version) override;
  std::uint32_t RunMainDialog(CVarnisDlg& dialog) override;
  void KeepAlive() override;
  bool ChooseBitMask(const std::string& title, const std::vector<std::string>& names,
                     std::vector<bool>* ticks) override;
  FirmwareFileAnswer ChooseFirmwareFile(const std::string& current, std::string* path) override;

  // The window boxes and dialogs belong to, and that takes the focus back
  // from a click while a worker runs.
  void SetMainWindow(QWidget* window) { mainWindow_ = window; }
  QWidget* MainWindow() const;
  // The output pane and the progress bar, for the window that shows them
  // (and then owns them).
  QPlainTextEdit* OutputPane() const { return output_; }
  QProgressBar* ProgressBar() const { return progress_; }

  // The progress bar's range; it advances by the mode's step every 200 ms.
  static constexpr int kProgressRange = 1000;
  static constexpr int kProgressTickMs = 200;

 private:
  class ClickBarrier;
  class ProgressTicker;

  QPointer<QWidget> mainWindow_;
  QPointer<QPlainTextEdit> output_;
  QPointer<QProgressBar> progress_;
  std::unique_ptr<ClickBarrier> barrier_;
  std::unique_ptr<ProgressTicker> ticker_;
};
