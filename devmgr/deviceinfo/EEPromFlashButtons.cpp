// The Device Info page's eleven buttons: which ones the selected node
// offers, the busy state of a long operation, what a click runs and what
// follows it, and the resets.
#include "devmgr/boards/Board.h"
#include "devmgr/deviceinfo/EEPromFlashPage.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/VarnisDlg.h"
#include "devmgr/VarnisStrings.h"

namespace {

// The board's initialisation error that asks for a restart.
constexpr std::int32_t kResetNeedsReboot = -3012;
// Progress step used while a reset runs; ResetBoard puts the idle step back when it returns.
constexpr std::uint32_t kResetProgressStep = 10;
constexpr std::uint32_t kIdleProgressStep = 3;
// Index in a board's pageWords of its pending-reset flag: set to 1 after a Program, cleared by
// Reset or Reset All, read by AssignButtons.
constexpr std::uint32_t kResetNeededWord = 0;
constexpr const char* kResetToTakeEffect = "You must reset the device for the change to take effect";

// Buttons that AssignButtons disables for users who are not administrators.
bool AdministratorOnly(std::int32_t code) {
  return code == kCodeProgramEeprom || code == kCodeProgramSection || code == kCodeProgramAll ||
         code == kCodeLoadImage;
}

}  // namespace

// While a long operation runs the wait cursor shows and every button is
// disabled; the ones that were enabled come back at its end.
class EEPromFlashPage::BusyScope {
 public:
  // Disabled buttons are recorded as well, so the destructor restores exactly the earlier state,
  // also when the scope is left by an exception.
  explicit BusyScope(EEPromFlashPage& page) : page_(page) {
    for (ButtonSlot& slot : page_.slots_) {
      slot.wasEnabled = slot.enabled;
      slot.enabled = false;
    }
    page_.busy_ = true;
    Tell(true);
  }
  ~BusyScope() {
    page_.busy_ = false;
    for (ButtonSlot& slot : page_.slots_) slot.enabled = slot.wasEnabled;
    Tell(false);
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  // With no view attached only the page's own state changes.
  void Tell(bool busy) {
    if (page_.view_ == nullptr) return;
    page_.view_->Busy(busy);
    page_.view_->ButtonsChanged();
  }

  EEPromFlashPage& page_;
};

// Only shown slots match; -1 when the code has no button on the page.
int EEPromFlashPage::SlotOf(std::int32_t code) const {
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].shown && slots_[i].code == code) return static_cast<int>(i);
  return -1;
}

void EEPromFlashPage::AddButton(const char* label, std::int32_t code) {
  // Buttons beyond the number of slots are dropped silently.
  if (nextSlot_ >= slots_.size()) return;
  ButtonSlot& slot = slots_[nextSlot_++];
  slot.shown = true;
  slot.label = label;
  slot.code = code;
  // wasEnabled set to true means a BusyScope that is running enables the button when it ends.
  slot.wasEnabled = true;
  // A button given out while an operation runs waits for its end.
  slot.enabled = !busy_;
}

void EEPromFlashPage::SetResetColour(bool resetNeeded) {
  // Only the Reset button carries the colour; every other slot's flag is cleared.
  for (ButtonSlot& slot : slots_) slot.resetNeeded = resetNeeded && slot.code == kCodeReset;
  if (view_ != nullptr) view_->ButtonsChanged();
}

void EEPromFlashPage::AssignButtons() {
  // Clearing every slot first means buttons from the previous node never survive a new selection.
  slots_ = {};
  nextSlot_ = 0;
  const TreeNodeInfo* info = SelectedInfo();
  if (info == nullptr) {
    if (view_ != nullptr) view_->ButtonsChanged();
    return;
  }
  if (info->kind == kNodeBoard) {
    AddButton("Reset", kCodeReset);
  } else if (info->kind == kNodeEeprom) {
    AddButton("Program", kCodeProgramEeprom);
    AddButton("Refresh", kCodeRefresh);
    AddButton("Reset", kCodeReset);
  } else if (info->subKind == kFirmwareGroup) {
    AddButton("Reset", kCodeReset);
    AddButton("Save Image", kCodeSaveImage);
    AddButton("Load Image", kCodeLoadImage);
    AddButton("Verify Image", kCodeVerifyImage);
    AddButton("Program All", kCodeProgramAll);
    AddButton("Reset All", kCodeResetAll);
  } else {
    AddButton("Program", kCodeProgramSection);
    AddButton("Verify", kCodeVerify);
    AddButton("Save", kCodeSave);
    AddButton("Reset", kCodeReset);
    AddButton("Program All", kCodeProgramAll);
    AddButton("Reset All", kCodeResetAll);
  }
  if (!App().IsUserAdministrator()) {
    // Both flags are cleared so the restore at the end of a BusyScope cannot re-enable these
    // buttons.
    for (ButtonSlot& slot : slots_)
      if (AdministratorOnly(slot.code)) slot.enabled = slot.wasEnabled = false;
  }
  // The colour comes from the board's own flag, so each board keeps its pending reset across node
  // changes.
  SetResetColour(info->board->pageWords[kResetNeededWord] != 0);
  if (static_cast<std::int32_t>(info->board->GetParameter33()) == kResetNeedsReboot)
    dialog_.OutputMessage(kOutputWarning, kStrRebootToReset);
}

void EEPromFlashPage::OnButton(std::size_t index) {
  // Clicks on hidden or disabled slots are ignored, and every slot is disabled while an operation
  // runs.
  if (index >= slots_.size() || !slots_[index].shown || !slots_[index].enabled) return;
  const std::int32_t code = slots_[index].code;
  Board* board = SelectedBoard();
  if (board == nullptr) return;
  // Only ProgramEeprom can answer false; Program on a section always asks for a reset.
  bool resetAsked = true;
  {
    BusyScope busy(*this);
    if (code == kCodeProgramEeprom)
      resetAsked = ProgramEeprom();
    else
      RunButton(code);
  }
  // These follow-up steps run after the scope has ended, with busy_ false and the buttons
  // restored.
  if (code == kCodeProgramEeprom || code == kCodeProgramSection) {
    FillList();
    if (!resetAsked) return;
    Output(kOutputInformation, kResetToTakeEffect);
    board->pageWords[kResetNeededWord] = 1;
    SetResetColour(true);
  } else if (code == kCodeReset || code == kCodeResetAll) {
    board->pageWords[kResetNeededWord] = 0;
    SetResetColour(false);
  }
}

void EEPromFlashPage::RunButton(std::int32_t code) {
  // Program and Verify do nothing when no section is selected.
  FlashComponent* section = SelectedSection();
  switch (code) {
    case kCodeRefresh:
      return RefreshEeprom();
    case kCodeReset:
      return OnReset();
    case kCodeResetAll:
      return OnResetAll();
    case kCodeProgramAll:
      return ProgramAll();
    case kCodeProgramSection:
      if (section != nullptr) ProgramSection(*section);
      return;
    case kCodeVerify:
      if (section != nullptr) Verify(*section);
      return;
    case kCodeSave:
      return SaveFlash(false);
    case kCodeSaveImage:
      return SaveFlash(true);
    case kCodeLoadImage:
      return LoadImage();
    case kCodeVerifyImage:
      return VerifyImage();
    default:
      return;
  }
}

std::uint32_t EEPromFlashPage::ResetBoard(Board& device) {
  dialog_.OutputMessage(kOutputInformation, kStrResetInProgress);
  dialog_.SetProgressMode(true, kResetProgressStep);
  const std::uint32_t status = device.Reset(&App().Ui());
  dialog_.SetProgressMode(false, kIdleProgressStep);
  switch (status) {
    case 0:
      dialog_.OutputMessage(kOutputInformation, kStrResetComplete);
      break;
    case kStatusBoardInUse:
      dialog_.OutputMessage(kOutputError, kStrCloseApplications);
      break;
    case kStatusRebootNeeded:
      dialog_.OutputMessage(kOutputWarning, kStrRebootToReset);
      break;
    default:
      dialog_.OutputMessage(kOutputError, kStrResetFailed);
      break;
  }
  // After a reboot-needed status the flash components and images are left as they were.
  if (status != kStatusRebootNeeded) {
    device.RefreshFlashComponents();
    UpdateImages();
  }
  return status;
}

void EEPromFlashPage::KeepResetResult(std::uint32_t status) {
  // Only the first nonzero status is kept in resetResult_; later failures do not replace it.
  if (status == kStatusRebootNeeded) App().ConfirmAndReboot();
  if (status != 0 && resetResult_ == 0) resetResult_ = status;
}

void EEPromFlashPage::OnReset() {
  if (Board* board = SelectedBoard(); board != nullptr) KeepResetResult(ResetBoard(*board));
}

// Every board node, sub-devices included, depth first; the walk goes on past
// a board that fails, and the first failure is the run's answer.
void EEPromFlashPage::OnResetAll() {
  const int before = selected_;
  std::uint32_t first = 0;
  for (std::size_t node = 0; node < tree_.size(); ++node) {
    if (tree_[node].info.kind != kNodeBoard) continue;
    SelectNode(static_cast<int>(node));
    const std::uint32_t status = ResetBoard(*tree_[node].info.board);
    // The reboot prompt in KeepResetResult comes at most once, and only when the first failing
    // status is reboot-needed: statuses 0, in-use, reboot-needed give in-use and no prompt.
    if (first == 0) first = status;
  }
  SelectNode(before);
  KeepResetResult(first);
}
