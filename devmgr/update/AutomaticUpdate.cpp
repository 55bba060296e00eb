// The update run of one module: every selected board's components that need
// it programmed with the file their configuration names, the board's
// multi-firmware record stored, the board reset and its firmware state
// checked again; each step a line in the output pane and the whole run
// appended to the module's "report.txt".
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "devmgr/boards/Board.h"
#include "devmgr/boards/DeviceModule.h"
#include "devmgr/Environment.h"
#include "devmgr/report/SysInfo.h"
#include "devmgr/update/UpdateFirmwareDlg.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/VarnisDlg.h"
#include "devmgr/VarnisStrings.h"
#include "driver/user/library/Pardow.h"
#include "platform/win/machine/paths.h"
#include "qellib/QelLog.h"

namespace {

// Only flash components with this attribute are updated by `UpdateBoard` and `UpdateChildren`.
constexpr std::uint32_t kStateAttribute = 2;
// A firmware-state bit. When it is set, `ProgramComponent` passes `kProgramAgain` instead of
// `kProgramIfChanged`.
constexpr std::uint32_t kStateChecksumMismatch = 0x100;
constexpr std::uint32_t kProgramAgain = 1;
constexpr std::uint32_t kProgramIfChanged = 24;
constexpr std::uint32_t kProgressStepComponent = 3;
constexpr std::uint32_t kProgressStepBoard = 10;
// Returned as a nonzero "difference" so that `ProgramComponent` does not take its up-to-date path
// for the component.
constexpr std::uint32_t kFileUnreadable = 8;
// These two statuses choose the specific error messages in `ProgramComponent`.
// `kStatusBadFileName` is also set when a file cannot be opened or none is named.
constexpr std::uint32_t kStatusBadFileName = 61;
constexpr std::uint32_t kStatusIncompatible = 57;
// Width of the dashed rule that opens a cancel or reset-failure block in the report.
constexpr std::size_t kCancelRuleLength = 76;
constexpr const char* kBoxCaption = "Varnis";
constexpr const char* kOpenersQuestion =
    "All Velisk applications must be closed in order to do a firmware update";

// Closes the report if a `Run` is destroyed while still owning it. `EndRun` releases the file to
// `SysInfo::Close` instead, so that a failing close is seen.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Formats a status for messages, for example 137 as "0x89". The 16 bytes hold the longest result,
// "0xffffffff".
std::string Hex(std::uint32_t status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", status);
  return text;
}

// The context is the dialog that `ProgramComponent` passes to `Program`. Step and total are
// narrowed to 32 bits for `SetProgress`.
void ProgressToDialog(std::uint64_t step, std::uint64_t total, std::uint64_t context) {
  reinterpret_cast<CVarnisDlg*>(context)->SetProgress(static_cast<std::uint32_t>(step),
                                                      static_cast<std::uint32_t>(total));
}

}  // namespace

// State of one update run, shared by the methods below. The report file stays open from
// `RunFirmwareUpdate` until `EndRun`.
struct UpdateFirmwareDlg::Run {
  std::unique_ptr<std::FILE, FileCloser> report;
  std::string reportPath;
  bool firstBoard = true;
  bool firstComponent = true;
  // Each board is decided on its own: what one board's steps did (an update
  // attempted, the last status) is cleared when the next selected board
  // begins, so a board that failed does not keep the next one's record from
  // being written or its state from being told. The run's failure is `failed`.
  bool programmed = false;
  bool attempted = false;
  // Used only when one configuration serves all boards: the firmware indexes found differing on an
  // earlier board.
  std::vector<std::uint32_t> differingSections;
  bool resetCancelled = false;
  bool failed = false;
  // Status of the latest step: a program, a reset, or a cancel. It is cleared as each selected
  // board begins, and `EndRun` returns it.
  std::uint32_t status = 0;
  // The list rows of the board being updated.
  std::uint32_t firstRow = 0;
  // Exclusive end of the board's row range, taken from the board's configuration row.
  // `ProgramComponent` renames components only within this range.
  std::uint32_t endRow = 0;

  // Appends one line to the open report through `SysInfo`, which lays out the line. In the report,
  // a two-newline line reads as a blank line, then the indented text.
  void Line(std::uint32_t newlines, const std::string& text) const {
    SysInfo::WriteLine(report.get(), newlines, 1, text.c_str());
  }
  void Rule() const { Line(2, std::string(kCancelRuleLength, '-')); }
};

// A failed query or a zero count returns 0, letting the step go ahead. Retry asks again, and any
// other answer returns `kUpdateCancelled`.
std::uint32_t UpdateFirmwareDlg::WaitForOtherOpeners(Board& board) {
  for (;;) {
    std::uint32_t count = 0;
    if (board.GetOtherOpeners(&count) != 0 || count == 0) return 0;
    if (App().Ui().MessageBox(kOpenersQuestion, kBoxCaption, kBoxRetryCancel | kBoxIconError) != kAnswerRetry)
      return kUpdateCancelled;
  }
}

// An unknown module returns 0 and a non-administrator returns before the report is touched. The
// report is opened in append mode, so each run adds to earlier ones. If it cannot be opened, the
// run returns `kUpdateNoReport` and nothing is programmed. Boards are visited up to `kPageBoards`.
std::uint32_t UpdateFirmwareDlg::RunFirmwareUpdate(std::uint32_t module) {
  DeviceModule* target = Module(module);
  if (target == nullptr) return 0;
  if (!App().IsUserAdministrator()) return kUpdateNotAdministrator;
  target->SetParameter0x80000002(sameConfigForAll_ ? 0 : 1);
  const std::string path = ProgramFolder(target->DriverDirectory()) + "\\report.txt";
  MakeFolderOf(path);
  Run run;
  run.reportPath = path;
  run.report.reset(std::fopen(plat::native_path(path).c_str(), "ab"));
  if (!run.report) {
    ReportMessage(kReportError, kStrNoReportFile, path.c_str());
    return kUpdateNoReport;
  }
  SysInfo::WriteHeader(run.report.get(), (App().ExeName() + ".exe").c_str());
  // The boards stop early only when an update is cancelled before programming.
  for (std::uint32_t b = 0; b < target->BoardCount() && b < kPageBoards; ++b)
    if (!UpdateBoard(run, module, b)) break;
  return EndRun(run, *target);
}

// Error and warning counts are cleared for each board, so each board's summary counts only its own
// messages. The method returns false only when the update is cancelled for open applications,
// which stops the board loop. `programmed` is cleared even for a board that is not ticked.
bool UpdateFirmwareDlg::UpdateBoard(Run& run, std::uint32_t m, std::uint32_t b) {
  DeviceModule& module = *modules_[m];
  BaseBoard& board = *module.GetBoard(b);
  errorCount_ = warningCount_ = 0;
  run.programmed = false;
  App().SetCurrentDeviceName(board.Name());
  if (!DeviceSelected(m, b, -1)) {
    ReportMessage(kReportInformation, kStrNotSelected, board.Name());
    return true;
  }
  run.status = 0;
  run.attempted = false;
  if (WaitForOtherOpeners(board) != 0) {
    ReportMessage(kReportError, kStrUpdateCancelled);
    run.Rule();
    run.Line(2, "UPDATE CANCELLED:");
    run.Line(2, "Update was cancelled because Velisk applications were open");
    run.status = kUpdateCancelled;
    run.failed = true;
    return false;
  }
  if (board.GetEepromComponent() != nullptr) {
    SysInfo::WriteBoardSection(run.report.get(), board.GetEepromComponent(), board.Name(), run.firstBoard);
    run.firstBoard = false;
  }
  // The board's firmware state before the update, as the report's first line for it.
  run.Line(2, FirmwareStateText(board));
  run.firstRow = rows_[m][b].first;
  run.endRow = rows_[m][b].configuration;
  run.firstComponent = true;
  // Own components first, then children. The multi-firmware record is written only if `status` is
  // still 0, so a component that failed last keeps the record from being written.
  for (std::uint32_t i = 0; i < board.FlashComponentCount(); ++i)
    if (board.GetFlashComponent(i)->HasAttribute(kStateAttribute)) UpdateComponent(run, *board.GetFlashComponent(i), true);
  UpdateChildren(run, m, b);
  if (run.status == 0) {
    const std::uint32_t status = board.WriteMultiFirmwareConfig(false);
    if (status != 0) ReportMessage(kReportError, kStrCannotUpdate, Hex(status).c_str());
  }
  // `UpdateChildren` changed the current name to "board - sub", so the board's own name is set
  // again for its reset and verify messages.
  App().SetCurrentDeviceName(board.Name());
  // A reset happens only when something was programmed. Verification runs only if the reset, or
  // the earlier steps, left `status` at 0.
  if (run.programmed) ResetAfterUpdate(run, module, board);
  if (run.status == 0) VerifyAfterUpdate(run, m, b);
  SysInfo::WriteSummary(run.report.get(), warningCount_, errorCount_);
  // A board that failed fails the run, whatever the boards after it do.
  run.failed = run.failed || errorCount_ > 0 || run.resetCancelled;
  return true;
}

// Children's components are updated with `ownComponent` false. They skip the registry comparison
// and do not mark the board as attempted.
void UpdateFirmwareDlg::UpdateChildren(Run& run, std::uint32_t m, std::uint32_t b) {
  BaseBoard& board = *modules_[m]->GetBoard(b);
  for (std::uint32_t c = 0; c < board.ChildCount(); ++c) {
    Board& child = *board.GetChild(c);
    char subName[256] = {};
    board.GetSubDeviceName(c, subName, sizeof subName);
    // Forces termination in case `GetSubDeviceName` fills the whole buffer.
    subName[sizeof subName - 1] = '\0';
    const std::string device = std::string(board.Name()) + " - " + subName;
    App().SetCurrentDeviceName(device.substr(0, kMaxDeviceName).c_str());
    if (!DeviceSelected(m, b, static_cast<std::int32_t>(c))) {
      ReportMessage(kReportInformation, kStrNotSelected, child.Name());
      continue;
    }
    if (child.GetEepromComponent() != nullptr) {
      SysInfo::WriteBoardSection(run.report.get(), child.GetEepromComponent(), child.Name(), run.firstBoard);
      run.firstBoard = false;
    }
    run.firstComponent = true;
    for (std::uint32_t i = 0; i < child.FlashComponentCount(); ++i)
      if (child.GetFlashComponent(i)->HasAttribute(kStateAttribute))
        UpdateComponent(run, *child.GetFlashComponent(i), false);
  }
}

// The registry's header of the component's section against its firmware
// file's: the difference, or -1 when the component is done (its file cannot
// be opened).
std::int64_t UpdateFirmwareDlg::RegistryDifference(Run& run, FlashComponent& component) {
  const char* file = component.GetFileName(kFileNameKindConfiguration);
  // Without a file there is no header to compare; the update then says so.
  if (file == nullptr || *file == '\0') return kFileUnreadable;
  // A file-open failure marks the component done with status 61. Any other comparison failure
  // gives a warning and forces programming.
  std::uint32_t difference = 0;
  const std::int32_t status = component.CompareRegistryHeader(&difference);
  if (status == QELHW_ERROR_FILE_OPEN) {
    ReportMessage(kReportError, kStrCannotOpenFile, file);
    run.status = kStatusBadFileName;
    return -1;
  }
  if (status != QELHW_OK) {
    ReportMessage(kReportWarning, kStrNoHeaderComparison);
    return kFileUnreadable;
  }
  if (!sameConfigForAll_) return difference;
  // Once a section differed on one board, later boards program it too.
  std::vector<std::uint32_t>& differing = run.differingSections;
  const std::uint32_t section = component.FirmwareIndex();
  const bool listed = std::find(differing.begin(), differing.end(), section) != differing.end();
  if (difference != 0 && !listed) differing.push_back(section);
  // For example, suppose section 1 differed on board 0 and was listed. On board 1 the same section
  // compares equal, yet 8 is returned, so board 1's section 1 is programmed too.
  if (difference == 0 && listed) difference = kFileUnreadable;
  return difference;
}

// A negative difference skips programming. The progress mode is switched on and off around each
// component, whichever path is taken.
void UpdateFirmwareDlg::UpdateComponent(Run& run, FlashComponent& component, bool ownComponent) {
  SysInfo::WriteComponentSection(run.report.get(), &component, run.firstComponent, kComponentCurrent, nullptr);
  run.firstComponent = false;
  ReportMessage(kReportInformation, kStrUpdateInProgress, component.Name());
  dialog_.SetProgressMode(true, kProgressStepComponent);
  const std::int64_t difference = ownComponent ? RegistryDifference(run, component) : 0;
  if (difference >= 0) ProgramComponent(run, component, ownComponent, static_cast<std::uint32_t>(difference));
  dialog_.SetProgressMode(false, kProgressStepComponent);
}

// A component is up to date only when both its state and the header difference are 0. It is then
// reported with "NO" and `attempted` stays unchanged.
void UpdateFirmwareDlg::ProgramComponent(Run& run, FlashComponent& component, bool ownComponent,
                                         std::uint32_t difference) {
  const std::uint32_t state = component.GetFirmwareState(&App().Ui(), true);
  if (state == 0 && difference == 0) {
    ReportMessage(kReportInformation, kStrUpToDate);
    SysInfo::WriteComponentSection(run.report.get(), &component, false, kComponentUpdatedWithoutDescription, "NO");
    return;
  }
  // Only the board's own components count as attempted. That decides whether `VerifyAfterUpdate`
  // checks the board or reports it already up to date.
  if (ownComponent) run.attempted = true;
  const char* file = component.GetFileName(kFileNameKindConfiguration);
  if (file == nullptr || *file == '\0') {
    run.status = kStatusBadFileName;
    ReportMessage(kReportError, kStrNoFirmwareFile, component.Name());
    SysInfo::WriteComponentSection(run.report.get(), &component, false, kComponentUpdated, lastMessage_.c_str());
    return;
  }
  // A checksum mismatch in the state programs the section again. Otherwise the module is asked to
  // program only if the data changed.
  const std::uint32_t options = (state & kStateChecksumMismatch) != 0 ? kProgramAgain : kProgramIfChanged;
  run.status = component.Program(file, options, &ProgressToDialog, &dialog_, &App().Ui());
  // On success, rows in the board's range whose column 1 holds the component's name get its new
  // description in column 2. For example, a tested row shows "Firmware ID: 0x238".
  if (run.status == 0) {
    run.programmed = true;
    ReportMessage(kReportInformation, kStrUpdated, component.Name());
    SysInfo::WriteComponentSection(run.report.get(), &component, false, kComponentUpdated, "YES");
    for (std::uint32_t row = run.firstRow; row < run.endRow && row < list_.RowCount(); ++row)
      if (list_.Text(row, 1) == component.Name()) list_.SetText(row, 2, component.Description());
    PageChanged();
    return;
  }
  // `lastMessage_`, set by the message just reported, becomes the report's "Updated" text, for
  // example "Updated [Firmware file is incompatible with device firmware.]".
  if (run.status == kStatusBadFileName)
    ReportMessage(kReportError, kStrInvalidFileName);
  else if (run.status == kStatusIncompatible)
    ReportMessage(kReportError, kStrFirmwareIncompatible);
  else
    ReportMessage(kReportError, kStrCannotUpdate, Hex(run.status).c_str());
  SysInfo::WriteComponentSection(run.report.get(), &component, false, kComponentUpdated, lastMessage_.c_str());
}

void UpdateFirmwareDlg::ResetAfterUpdate(Run& run, DeviceModule& module, BaseBoard& board) {
  dialog_.SetProgressMode(true, kProgressStepBoard);
  ReportMessage(kReportInformation, kStrResetInProgress);
  // Applications are checked again because they may have opened the board while it was being
  // programmed. A cancel marks only `resetCancelled`, which fails the run in `UpdateBoard`.
  if (WaitForOtherOpeners(board) != 0) {
    ReportMessage(kReportError, kStrCloseApplications);
    run.Rule();
    run.Line(2, "RESET FAILED:");
    run.Line(2, "Reset was cancelled because Velisk applications were open");
    run.resetCancelled = true;
    dialog_.SetProgressMode(false, kProgressStepBoard);
    return;
  }
  // The reset's status replaces the programming status. A failing reset therefore skips
  // verification and, if it is the last status, becomes the value `EndRun` returns.
  run.status = board.Reset(&App().Ui());
  LogPutLog(run.status == 0 ? kQelLogTrace : kQelLogError, __FILE__, __LINE__, "Varnis: %s reset, status %u",
            board.Name(), run.status);
  if (run.status == 0) {
    ReportMessage(kReportInformation, kStrResetComplete);
  } else {
    run.Rule();
    run.Line(2, "RESET FAILED:");
    if (run.status == kStatusBoardInUse) {
      ReportMessage(kReportError, kStrCloseApplications);
      run.Line(2, lastMessage_);
    } else if (run.status == kStatusRebootNeeded) {
      ReportMessage(kReportWarning, kStrRebootToReset);
      run.Line(2, lastMessage_);
      // The module's restart flag makes `EndRun` offer a reboot if the run did not fail.
      module.SetRestartFlag(true);
    } else {
      ReportMessage(kReportError, kStrResetFailed);
    }
  }
  dialog_.SetProgressMode(false, kProgressStepBoard);
}

void UpdateFirmwareDlg::VerifyAfterUpdate(Run& run, std::uint32_t m, std::uint32_t b) {
  BaseBoard& board = *modules_[m]->GetBoard(b);
  // `attempted` is false when no own component needed programming, so the board is reported as
  // already up to date without a check.
  if (!run.attempted) {
    ReportMessage(kReportInformation, kStrAlreadyUpToDate);
    run.Line(2, "Device's firmware is already up to date.");
    return;
  }
  dialog_.SetProgressMode(true, kProgressStepBoard);
  if (board.CanConnect()) ReportMessage(kReportInformation, kStrVerifying);
  // `CheckFirmware` returns whether an update is still required. The refreshed state text goes to
  // the board's state row when it has one, and to the report on failure.
  const bool required = board.CheckFirmware(&App().Ui(), nullptr);
  const std::string state = FirmwareStateText(board);
  if (rows_[m][b].state != kNoRow) list_.SetText(rows_[m][b].state, 2, state);
  PageChanged();
  if (required) {
    ReportMessage(kReportError, kStrVerificationFailed);
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: Board's firmware verification failed after update.",
              App().DeviceModuleName().c_str());
    LogPutLog(kQelLogError, __FILE__, __LINE__, "     -> state = %s.", state.c_str());
    run.Line(2, "Device's firmware verification failed after udpate.");
    run.Line(2, state);
  } else {
    ReportMessage(kReportInformation, kStrVerified);
    run.Line(2, "Device firmware was updated successfully.");
  }
  dialog_.SetProgressMode(false, kProgressStepBoard);
}

// A failing close overrides any status with `kUpdateReportNotWritten`. A reboot is offered only
// for a run that did not fail. A failed run with a last status of 0 returns
// `kUpdateFailedWithoutStatus`. For example, a missing file on the first board followed by a good
// second board returns that code, which the tests see as 86.
std::uint32_t UpdateFirmwareDlg::EndRun(Run& run, DeviceModule& module) {
  // Scripts read the report: one that is not whole fails the run, whatever
  // the boards did.
  if (!SysInfo::Close(run.report.release())) {
    ReportMessage(kReportError, kStrReportNotWritten, run.reportPath.c_str());
    run.failed = true;
    run.status = kUpdateReportNotWritten;
  }
  if (!run.failed && module.RestartFlag()) {
    App().ConfirmAndReboot();
    return kUpdateRestart;
  }
  if (run.failed) {
    App().Ui().MessageBox(LoadVarnisString(kStrUpgradeFailed), kBoxCaption, kBoxOk | kBoxIconError);
    return run.status != 0 ? run.status : kUpdateFailedWithoutStatus;
  }
  return run.status;
}
