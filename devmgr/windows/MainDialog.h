// The main dialog's window over CVarnisDlg: the menu, the tab strip with the
// "Device Info" page and (when the first module has a board with flash) the
// "Firmware Update" page, the read-only "Output" pane, the progress bar, the
// automatic update posted to itself when the start asks for it, the internal
// test loops on their timers, and the result it ends with.
#pragma once

#include <QDialog>
#include <QTimer>
#include <cstdint>
#include <map>

class CVarnisDlg;
class DeviceInfoPage;
class QAction;
class QLabel;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class TabControl;
class WidgetInterface;

// Menu commands.
inline constexpr int kCommandSaveDeviceInfo = 32771;
inline constexpr int kCommandAbout = 32773;
inline constexpr int kCommandLoopReset = 32778;
inline constexpr int kCommandLoopProgramReset = 32780;
inline constexpr int kCommandProgramInternal = 32781;
inline constexpr int kCommandManageUpdates = 33647;
inline constexpr int kCommandExit = 57665;

class MainDialog : public QDialog {
 public:
  MainDialog(CVarnisDlg& dialog, WidgetInterface& ui, QWidget* parent = nullptr);
  ~MainDialog() override;

  CVarnisDlg& Dialog() const { return dialog_; }
  TabControl* Tabs() const { return tabs_; }
  DeviceInfoPage* DevicePage() const { return devicePage_; }
  QMenuBar* Menu() const { return menu_; }
  // A menu command by its id; null when the menu has none.
  QAction* Command(int id) const;
  QPlainTextEdit* OutputPane() const { return output_; }
  QProgressBar* ProgressBar() const { return progress_; }
  QLabel* StopText() const { return stopText_; }
  bool TestRunning() const { return testTimer_.isActive() || testRound_; }

  // With "/t" the item is enabled or greyed; the menu bar is redrawn in any case.
  void EnableInternalMenuItem(int id, bool enabled);

  static constexpr int kTestFirstDelayMs = 30;
  static constexpr int kTestRoundDelayMs = 2000;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void BuildMenu(bool internalTests);
  QAction* AddCommand(QMenu* menu, const QString& text, int id, void (MainDialog::*run)());
  void AddPages();
  void LayOut();
  void AutomaticUpdate();
  void SaveDeviceInfo();
  void About();
  void ManageUpdates();
  void LoopReset();
  void LoopProgramReset();
  void ProgramInternal();
  void StartTest(bool program);
  void TestTick();
  void EndWith(std::uint32_t result);

  CVarnisDlg& dialog_;
  WidgetInterface& ui_;
  QMenuBar* menu_ = nullptr;
  TabControl* tabs_ = nullptr;
  DeviceInfoPage* devicePage_ = nullptr;
  QPlainTextEdit* output_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* stopText_ = nullptr;
  QLabel* autoLock_ = nullptr;
  std::map<int, QAction*> commands_;
  int outputMargin_ = -1;
  QTimer testTimer_;
  bool testProgram_ = false;
  bool testRound_ = false;
  bool testStopRequested_ = false;
  bool ended_ = false;
};
