// The main dialog's internal test loops, one round at a time (the window
// arms the timers between rounds): a round needs board 0 of the first module
// to be free; the reset round resets every board and writes what happened
// into the output pane and each module's report.
#include <string>

#include "devmgr/boards/Board.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/VarnisDlg.h"
#include "devmgr/VarnisStrings.h"

namespace {

constexpr std::uint32_t kResetProgressStep = 10;
constexpr std::uint32_t kIdleProgressStep = 3;

}  // namespace

bool CVarnisDlg::RunTestRound(bool program) {
  DeviceModule* module = Module(0);
  BaseBoard* board = module != nullptr ? module->GetBoard(0) : nullptr;
  if (board == nullptr || board->LockDevice(true) != 0) return false;
  board->UnlockDevice();
  OutputMessage(kOutputInformation, kStrTestStart, std::to_string(testLoopCount_).c_str());
  ++testLoopCount_;
  if (!program) {
    ResetTestRound();
    return true;
  }
  if (!board->FlashInformationCurrent()) board->RefreshFlashComponents();
  SetFirmwareStateAll(false);
  if (update_) update_->RunFirmwareUpdate(0);
  return true;
}

void CVarnisDlg::ResetTestRound() {
  const std::string remembered = app_.CurrentDeviceName();
  const std::string count = " Loop Count = " + std::to_string(testLoopCount_);
  for (const auto& module : modules_) {
    module->WriteReport(2, 1, "START RESET TEST:  ", module->BaseName(), count.c_str());
    for (std::uint32_t b = 0; b < module->BoardCount(); ++b) {
      BaseBoard* board = module->GetBoard(b);
      app_.SetCurrentDeviceName(board->Name());
      SetProgressMode(true, kResetProgressStep);
      OutputMessage(kOutputInformation, kStrResetInProgress);
      module->WriteReport(1, 1, "Resetting Brd: ", board->Name());
      const std::uint32_t status = board->Reset(&app_.Ui());
      SetProgressMode(false, kIdleProgressStep);
      if (status == 0) {
        OutputMessage(kOutputInformation, kStrResetComplete);
        module->WriteReport(1, 1, "Reset Successfull. ");
      } else if (status == kStatusBoardInUse) {
        OutputMessage(kOutputError, kStrCloseApplications);
        module->WriteReport(1, 1, " RESET TEST ERROR: Board In Use: ", board->Name());
      } else if (status == kStatusRebootNeeded) {
        OutputMessage(kOutputWarning, kStrRebootToReset);
        module->WriteReport(1, 1, " RESET TEST WARNING: Reboot Needed: ", board->Name());
      } else {
        OutputMessage(kOutputError, kStrResetFailed);
        module->WriteReport(1, 1, " RESET TEST ERROR: Reset Failed: ", board->Name());
      }
    }
  }
  app_.SetCurrentDeviceName(remembered.c_str());
}
