// Pieces of the tests that drive the device manager's windows over boards:
// a machine of its own with the real module and a kernel host, an interface
// whose main dialog runs a test's steps once it is shown, waiting for a
// dialog of a kind to come up, and reading the output pane.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devmgr/windows/WidgetInterface.h"
#include "platform/testing/kernel_host.h"
#include "platform/testing/machine_fixture.h"

class Button;
class DeviceInfoPage;
class EEPromFlashPage;
class InfoListView;
class MainDialog;

namespace varnis_window_test {

// A fresh machine for one test: the driver directory (with its "bin"
// folder), the SDK told to load "Ormel.VKM", and a kernel host serving a
// "Full" board with its I/O board fitted and a "Dual" board. With
// configurations the driver directory is "C:\Driver" and its "bin" folder
// offers both boards "Standard" (the default, main firmware 0x238) and
// "Special" (0x239), their files in its "firmware" folder. Either way the
// I/O board's firmware file is named in the driver's options, as an
// installation leaves it.
class RealBoards {
 public:
  explicit RealBoards(bool withConfigurations = false);
  ~RealBoards();
  RealBoards(const RealBoards&) = delete;
  RealBoards& operator=(const RealBoards&) = delete;

  bool Ready() const { return ready_; }
  const plat::testing::ScopedMachine& Machine() const { return machine_; }
  const std::string& DriverDirectory() const { return driver_; }
  // Whether board `board`'s main section (at flash offset 0) holds the
  // firmware of "firmware\<file>".
  bool Holds(int board, const std::string& file) const;

 private:
  void WriteConfigurations();
  void MakeFirmware(const std::string& name, bool main, std::uint32_t firmwareId);
  void WriteFirmware(const std::string& path, bool main, std::uint32_t firmwareId);
  void NameIoBoardFirmware(bool withConfigurations);

  plat::testing::ScopedMachine machine_;
  std::string driver_;
  std::unique_ptr<plat::testing::KernelHostProcess> host_;
  bool ready_ = true;
};

// The windows' interface, but its main dialog is shown (not run modally)
// and `steps` run on it; the dialog ends when they return.
class StepsInterface : public WidgetInterface {
 public:
  explicit StepsInterface(std::function<void(MainDialog&)> steps) : steps_(std::move(steps)) {}
  std::uint32_t RunMainDialog(CVarnisDlg& dialog) override;

 private:
  std::function<void(MainDialog&)> steps_;
};

// `act` runs on the next modal dialog of type T as soon as it is shown.
template <typename T>
void WhenShown(std::function<void(T*)> act) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act)] {
    auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(dialog);
  });
  timer->start();
}

// The output pane's lines.
QStringList OutputLines(const MainDialog& window);
// The lines that end with `text`, their times and devices aside.
int LinesEndingWith(const MainDialog& window, const QString& text);
// Waits, keeping the windows alive, until `done` holds or the time is up.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(120));

// Runs the program's start over the boards with "/bOrmel" and `switches`,
// and `steps` on its main dialog once it is shown.
void OnMainDialog(const std::string& switches, const std::function<void(MainDialog&)>& steps);
// The same with the dialog's Device Info page.
void OnDevicePage(const std::string& switches, const std::function<void(MainDialog&, DeviceInfoPage&)>& steps);
// The page's node labelled `label` (below `parent` unless -2); -1 when none is.
int NodeOf(const EEPromFlashPage& page, const std::string& label, int parent = -2);
// The node chosen in the page's tree, as a click chooses it.
void Select(DeviceInfoPage& page, int node);
// The page's shown button of that action; null when it shows none.
Button* ButtonOf(DeviceInfoPage& page, std::int32_t code);

// The whole flash of a board of the kernel host.
std::vector<std::uint8_t> Flash(int board);
// A file's bytes from `from` on (a Windows path of the machine).
std::vector<std::uint8_t> FileBytes(const std::string& windowsPath, std::size_t from = 0);
// Answers the next file dialog with `path` (a Windows path), and Yes when a
// save dialog asks whether to replace the file.
void ChooseFile(const std::string& path);

// The captions of `window`'s shown controls that do not read whole: labels,
// buttons and check boxes narrower than their text, tabs, list headers'
// titles and the firmware update mode's " Update Firmware" beside its check
// box. Each named by its control and text; empty when every one is whole.
QStringList CutCaptions(QWidget* window);

// A left click on a cell of the list.
void ClickCell(InfoListView* list, std::uint32_t row, std::uint32_t column);
// The first row whose column 0 reads `caption`; -1 when none does.
int RowOf(InfoListView* list, const std::string& caption);

}  // namespace varnis_window_test
