// The device manager's application object: the command line read at start,
// the start-up sequence that ends in the program's exit code, and the
// process-wide settings every part reads (switches, the device worked on,
// the registry settings, the settings file). Exactly one lives per process;
// the other parts reach it through TheVarnisApp().
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devmgr/CommandLine.h"
#include "devmgr/UserInterface.h"

class CVarnisDlg;

// Exit codes of the start-up sequence.
inline constexpr std::int64_t kExitNoDeviceName = 82;
inline constexpr std::int64_t kExitNoModule = 123;
// An unattended run found another holding the board (as an update cancelled
// because another process holds it).
inline constexpr std::int64_t kExitBoardHeld = 84;

inline constexpr std::size_t kMaxDeviceName = 255;

class CVarnisApp {
 public:
  // `commandLine` is the whole line, the program's name first; `exeName` the
  // program's name without its extension, whose ".exe" file carries the
  // version record the reports read.
  CVarnisApp(UserInterface& ui, std::string commandLine, std::string exeName = "Varnis");
  ~CVarnisApp();
  CVarnisApp(const CVarnisApp&) = delete;
  CVarnisApp& operator=(const CVarnisApp&) = delete;

  // The start-up sequence; always false (the program runs no loop of its own).
  bool InitInstance();
  // The exit code it left.
  std::int64_t ExitInstance() const { return exitCode_; }

  UserInterface& Ui() { return ui_; }
  const std::string& ExeName() const { return exeName_; }
  const VarnisCommandLine& Switches() const { return switches_; }
  std::string DeviceModuleName() const { return switches_.deviceModuleName; }
  bool EditAllFields() const { return switches_.editAllFields; }
  bool InternalTests() const { return switches_.internalTests; }
  bool HideStartupButtons() const { return switches_.hideStartupButtons; }
  bool NoPrompts() const { return switches_.noPrompts; }
  bool Unattended() const { return switches_.unattended; }
  bool UpdateRequested() const { return switches_.updateRequested; }
  CVarnisDlg* MainDialog() const { return dialog_.get(); }

  // The device every output line and setting is about: at most 255
  // characters; null leaves it as it is.
  void SetCurrentDeviceName(const char* name);
  const char* CurrentDeviceName() const { return currentDeviceName_; }

  // Settings under HKLM "Software\Marvanti Brenk\Device Manager\<device>\<subkey>",
  // the older "Software\Brenk\Brenk Device Manager\<device>\<subkey>" read
  // first. A read copies at most size - 1 characters.
  bool ReadDeviceManagerSetting(const char* subkey, const char* valueName, char* buffer, std::uint32_t size);
  bool WriteDeviceManagerSetting(const char* subkey, const char* valueName, const char* text);

  // Whether the user may update firmware.
  bool IsUserAdministrator();
  // Asks to restart the computer and starts the restart; false when not
  // asked ("p"), refused, or the restart cannot start.
  bool ConfirmAndReboot();

  // A line in the main dialog's output pane; nothing without a main dialog.
  void OutputToMainDialog(std::uint32_t level, std::uint32_t messageId, const char* a1 = nullptr,
                          const char* a2 = nullptr, const char* a3 = nullptr);

  // The settings file, "<driver directory>\Bin\Device Manager.ini", once the
  // main dialog has loaded a module; the profile calls read and write it.
  void SetProfileFile(std::string path) { profileFile_ = std::move(path); }
  const std::string& ProfileFile() const { return profileFile_; }
  std::string GetProfileString(const char* section, const char* entry, const char* defaultValue) const;
  bool WriteProfileString(const char* section, const char* entry, const char* value) const;

 private:
  UserInterface& ui_;
  std::string commandLine_;
  std::string exeName_;
  char currentDeviceName_[kMaxDeviceName + 1] = {};
  VarnisCommandLine switches_;
  std::int64_t exitCode_ = 0;
  std::unique_ptr<CVarnisDlg> dialog_;
  std::string profileFile_;
};

// The process's application object; null when none lives.
CVarnisApp* TheVarnisApp();

// OutputToMainDialog of the application object, when there is one.
void OutputToMainDialog(std::uint32_t level, std::uint32_t messageId, const char* a1 = nullptr,
                        const char* a2 = nullptr, const char* a3 = nullptr);
