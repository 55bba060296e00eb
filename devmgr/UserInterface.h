// The device manager's one door to the person using it. Every rule lives in
// the core (this folder); an interface only shows what the core hands it and
// brings back the person's answer. The console one (ConsoleInterface.h) and
// the tests' scripted one implement it; windows implement it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class CVarnisDlg;

// Message box types: the buttons in the low 4 bits, an icon beside them.
inline constexpr std::uint32_t kBoxOk = 0x0;
inline constexpr std::uint32_t kBoxOkCancel = 0x1;
inline constexpr std::uint32_t kBoxYesNo = 0x4;
inline constexpr std::uint32_t kBoxRetryCancel = 0x5;
inline constexpr std::uint32_t kBoxButtons = 0xF;
inline constexpr std::uint32_t kBoxIconError = 0x10;
inline constexpr std::uint32_t kBoxIconQuestion = 0x20;
inline constexpr std::uint32_t kBoxIconWarning = 0x30;
inline constexpr std::uint32_t kBoxIconInformation = 0x40;

// The answers.
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerCancel = 2;
inline constexpr int kAnswerRetry = 4;
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;

// The start-up dialog's answers.
inline constexpr int kStartupAutomatic = 1016;
inline constexpr int kStartupManual = 1005;
inline constexpr int kStartupCancel = 1017;

// Levels of the output pane's lines.
inline constexpr std::uint32_t kOutputError = 0;
inline constexpr std::uint32_t kOutputWarning = 1;
inline constexpr std::uint32_t kOutputInformation = 2;
inline constexpr std::uint32_t kOutputProgress = 3;

// A file to choose, to open or to save.
struct FileChoice {
  bool save = false;
  std::string title;
  std::string defaultExtension;  // ".txt"; empty: none
  std::string defaultName;       // "BoardInfo.txt"
  std::string filter;            // pairs of description and pattern, '|' between, "||" at the end
  std::string initialDirectory;  // empty: the interface's choice
  bool overwritePrompt = false;  // a save asks before it replaces a file
  bool mustExist = false;        // an open takes an existing file only
};

// What the firmware file chooser ended with.
enum class FirmwareFileAnswer { kClosed, kChosen, kNoFile };

// One row of the start-up dialog, one per board, as the firmware update
// page fills it.
struct STARTUP_DLG_INFO {
  char name[256];
  char serial[256];
  char configuration[256];
  char state[256];        // firmware state text: the "Status" column
  char information[256];  // the "State" column
  std::uint32_t configurationFlag;
  std::uint32_t updateRequiredFlags;         // non-zero: "Automatic" and "Cancel" offered
  std::uint32_t moreThanOneConfiguration;    // non-zero: "Manual" offered
  std::uint32_t boardStatusWord;             // non-zero in a row: the "INI Configuration" column
  std::uint32_t selectedIndexEqualsActive;   // "Yes", else "Manual Override"
};
static_assert(sizeof(STARTUP_DLG_INFO) == 1300);
static_assert(offsetof(STARTUP_DLG_INFO, configurationFlag) == 1280);
static_assert(offsetof(STARTUP_DLG_INFO, selectedIndexEqualsActive) == 1296);

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // A message box; the answer (kAnswerOk, ...).
  virtual int MessageBox(const std::string& text, const std::string& caption, std::uint32_t type) = 0;
  // The restart question (a Yes/No question); true for Yes.
  virtual bool ConfirmRestart(const std::string& question) = 0;
  // A file chosen to open or save; false when the person chose none.
  virtual bool ChooseFile(const FileChoice& choice, std::string* path) = 0;
  // A line of the output pane, time, device and level already in it; a
  // progress line (kOutputProgress) continues the line before it.
  virtual void OutputLine(std::uint32_t level, const std::string& line) = 0;
  // The progress display: shown, advancing by `step` while it runs, or hidden.
  virtual void ProgressMode(bool on, std::uint32_t step) = 0;
  // Its position: step `index` (0 first) of `count`.
  virtual void Progress(std::uint32_t index, std::uint32_t count) = 0;
  // The start-up dialog over its rows: kStartupAutomatic, kStartupManual or
  // kStartupCancel (also when closed). With hideButtons, only the buttons the
  // rows allow are shown (Cancel alone when they allow none).
  virtual int StartupDialog(std::span<const STARTUP_DLG_INFO> rows, bool hideButtons,
                            const std::string& version) = 0;
  // Runs the main dialog until it ends; its result.
  virtual std::uint32_t RunMainDialog(CVarnisDlg& dialog) = 0;
  // Called again and again on the interface's thread while it waits for a
  // long device operation on the worker: whatever keeps the interface alive.
  virtual void KeepAlive() = 0;

  // The choosers of the information list's button editors (CellChooser.h
  // decides what their answers do). An interface without them answers as a
  // person who closes them would.
  // The bit-mask chooser: one row per name, ticked as `ticks` says; true
  // (and the rows' ticks) for OK.
  virtual bool ChooseBitMask(const std::string& title, const std::vector<std::string>& names,
                             std::vector<bool>* ticks) {
    return false;
  }
  // The firmware file chooser starting at `current`: a file chosen (its
  // path), "<No File>", or closed.
  virtual FirmwareFileAnswer ChooseFirmwareFile(const std::string& current, std::string* path) {
    return FirmwareFileAnswer::kClosed;
  }
};
