// The Device Info page's flash sections: Program (one section, or every
// section of the tree), and Verify.
#include <strings.h>

#include <cstdio>

#include "devmgr/boards/Board.h"
#include "devmgr/deviceinfo/EEPromFlashPage.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/VarnisDlg.h"
#include "devmgr/VarnisStrings.h"

namespace {

// Attribute index passed to HasAttribute; sections without it go through
// EnableMultipleConfigurations before programming.
constexpr std::uint32_t kHiddenSection = 0;
constexpr std::uint32_t kWriteEvenWhenEqual = 1;
constexpr std::uint32_t kProgramProgressStep = 3;
constexpr std::uint32_t kVerifyProgressStep = 15;
// Program statuses that get a message of their own; any other nonzero status is shown in hex.
constexpr std::uint32_t kFileNotOpened = 61;
constexpr std::uint32_t kFileUnsuitable = 57;
constexpr std::uint32_t kDevicesOpen = 128;
// The backup bit only warns and is removed before the state is judged, so a state of 0x200 alone
// still reports Ok.
constexpr std::uint32_t kStateBackupUsed = 0x200;
constexpr std::uint32_t kStateChecksumMismatch = 0x100;
// The same bit value as kStateChecksumMismatch (256 = 0x100), recorded on the component after a
// mismatch.
constexpr std::uint32_t kChecksumMismatchState = 256;

}  // namespace

void EEPromFlashPage::EnableMultipleConfigurations(FlashComponent& component) {
  // Only the first module whose base name matches the application's device module name, compared
  // case-insensitively, is considered, among at most kMaxModules.
  for (std::uint32_t m = 0; m < dialog_.ModuleCount() && m < kMaxModules; ++m) {
    DeviceModule* module = dialog_.Module(m);
    if (strcasecmp(module->BaseName(), App().DeviceModuleName().c_str()) != 0) continue;
    if (module->GetParameter6() != 0 && module->BoardCount() > 1 && module->GetParameter7() == 0) {
      Output(kOutputInformation, "Enabling multiple firmware configurations.");
      module->SetParameter0x80000002(1);
    }
    break;
  }
  // The owner's multi-firmware configuration is written even when no module matched.
  if (const std::uint32_t status = component.Owner()->WriteMultiFirmwareConfig(true); status != 0)
    dialog_.OutputMessage(kOutputError, kStrCannotUpdate, Hex(status).c_str());
}

void EEPromFlashPage::ProgramSection(FlashComponent& component) {
  const std::string file = component.GetFileName(kFileNameKindPath);
  // Without a file nothing is programmed and the dialog stays out of progress mode.
  if (file.empty()) {
    dialog_.OutputMessage(kOutputInformation, kStrNoFirmwareFile, component.Name());
    return;
  }
  if (!component.HasAttribute(kHiddenSection)) EnableMultipleConfigurations(component);
  dialog_.OutputMessage(kOutputInformation, kStrUpdateInProgress, component.Name());
  dialog_.SetProgressMode(true, kProgramProgressStep);
  const std::uint32_t status =
      component.Program(file.c_str(), kWriteEvenWhenEqual, &ShowProgress, &dialog_, &App().Ui());
  dialog_.SetProgressMode(false, kProgramProgressStep);
  switch (status) {
    case 0:
      dialog_.OutputMessage(kOutputInformation, kStrUpdated, component.Name());
      // Each successful Program is verified at once, which also refreshes the owner's components
      // and images.
      Verify(component);
      break;
    case kFileNotOpened:
      OutputFormat(kOutputError, "Could not open file %s.", file.c_str());
      break;
    case kFileUnsuitable:
      dialog_.OutputMessage(kOutputError, kStrFirmwareIncompatible);
      break;
    case kDevicesOpen:
      Output(kOutputError, "All acquisition devices must be released in order to update this device.");
      break;
    default:
      dialog_.OutputMessage(kOutputError, kStrCannotUpdate, Hex(status).c_str());
      break;
  }
}

void EEPromFlashPage::Verify(FlashComponent& component) {
  OutputFormat(kOutputInformation, "Verification of %s in progress...", component.Name());
  dialog_.SetProgressMode(true, kVerifyProgressStep);
  // A state of 0x300 gives the backup warning, then the checksum-mismatch error.
  std::uint32_t state = component.GetFirmwareState(&App().Ui(), true);
  dialog_.SetProgressMode(false, kProgramProgressStep);
  if ((state & kStateBackupUsed) != 0) {
    Output(kOutputWarning, "Flash backup section is used");
    state &= ~kStateBackupUsed;
  }
  if (state == 0) {
    Output(kOutputInformation, "Firmware verification Ok.");
  } else if ((state & kStateChecksumMismatch) != 0) {
    Output(kOutputError, "Firmware verification failed: Checksum mismatch.");
    component.SetFirmwareState(kChecksumMismatchState);
  } else {
    Output(kOutputError, "Firmware verification has failed.");
  }
  // Refreshed whatever the outcome, so the tree shows the state just read.
  component.Owner()->RefreshFlashComponents();
  UpdateImages();
}

// Every section of the tree, depth first, each with its own board as the
// settings' device; the node selected before is selected again.
void EEPromFlashPage::ProgramAll() {
  const int before = selected_;
  for (std::size_t node = 0; node < tree_.size(); ++node) {
    const TreeNodeInfo& info = tree_[node].info;
    if (info.kind != kNodeFirmware || info.subKind != kFirmwareSection) continue;
    SelectNode(static_cast<int>(node));
    FlashComponent* component = info.board->GetFlashComponent(info.componentIndex);
    // A section without a file takes the one from its settings; if that is empty too,
    // ProgramSection reports the missing file.
    if (component->GetFileName(kFileNameKindPath)[0] == '\0')
      component->SetFirmwareFile(SectionFileSetting(*component).c_str(), kFileNameKindPath);
    ProgramSection(*component);
  }
  SelectNode(before);
}
