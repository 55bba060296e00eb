// The Device Info page's flash files: Save (one section) and Save Image (the
// whole flash), each read twice and kept only when both readings agree;
// Load Image; and Verify Image against a chosen file.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "devmgr/boards/Board.h"
#include "devmgr/deviceinfo/EEPromFlashPage.h"
#include "devmgr/deviceinfo/FirmwareFiles.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/VarnisDlg.h"
#include "platform/win/machine/paths.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kReadProgressStep = 3;
// Filter string handed to the file chooser.
constexpr const char* kImageFilter = "cbf Files (.cbf)|*.cbf|| ";
constexpr const char* kImageExtension = ".cbf";

// Saving asks before overwriting and accepts a new file; opening requires the file to exist.
FileChoice ImageChoice(bool save, const std::string& name) {
  FileChoice choice;
  choice.save = save;
  choice.defaultExtension = kImageExtension;
  choice.defaultName = name;
  choice.filter = kImageFilter;
  choice.overwritePrompt = save;
  choice.mustExist = !save;
  return choice;
}

bool Exists(const std::string& path) {
  std::error_code error;
  // The error_code overload answers false on failure instead of throwing.
  return fs::exists(plat::native_path(path), error);
}

}  // namespace

void EEPromFlashPage::RemoveFile(const std::string& path) {
  std::error_code error;
  // A file already gone is no error; only a failing remove is reported.
  if (Exists(path) && !fs::remove(plat::native_path(path), error))
    OutputFormat(kOutputError, "Error removing file %s", path.c_str());
}

// Two readings into the two files, each told as it starts; the first
// failing read's status.
std::uint32_t EEPromFlashPage::ReadTwice(FlashComponent& component, std::uint32_t section, const std::string& first,
                                         const std::string& second) {
  // The second reading is not attempted when the first fails; removing both files is left to the
  // caller.
  const std::pair<const char*, const std::string*> readings[] = {{"Flash Reading... 1st time", &first},
                                                                 {"Flash Reading... 2nd time", &second}};
  for (const auto& [line, file] : readings) {
    Output(kOutputInformation, line);
    dialog_.SetProgressMode(true, kReadProgressStep);
    const std::uint32_t status = component.ReadToFile(file->c_str(), section, &ShowProgress, &dialog_, &App().Ui());
    dialog_.SetProgressMode(false, kReadProgressStep);
    if (status == kStatusNotImplemented) Output(kOutputError, "Flash Save function not implemented in driver.");
    else if (status != 0) OutputFormat(kOutputError, "Flash Save failed with error: %s.", Hex(status).c_str());
    if (status != 0) return status;
  }
  return 0;
}

// The chosen file is replaced only once both readings agree, so that a
// failed save leaves it as it was.
void EEPromFlashPage::SaveFlash(bool wholeFlash) {
  const TreeNodeInfo* info = SelectedInfo();
  // Save Image reads component 0 as the whole flash; Save reads the selected section by its own
  // index.
  FlashComponent* component = wholeFlash ? info->board->GetFlashComponent(0) : SelectedSection();
  if (component == nullptr) return;
  std::string name = DefaultSaveName(*info->board, info->componentIndex);
  if (!wholeFlash) {
    name += std::string("_") + component->Name();
    // Every '/' in the name is replaced, so a section "A/B" gives a default name ending in "_A_B".
    std::replace(name.begin(), name.end(), '/', '_');
  }
  std::string chosen;
  if (!App().Ui().ChooseFile(ImageChoice(true, name), &chosen) || chosen.empty()) return;
  // Both readings go to temporary names derived from the chosen file, never to the file itself.
  const std::string first = TemporaryFileName(chosen, "Temp_");
  const std::string second = TemporaryFileName(chosen, "Temp2_");
  bool saved = false;
  if (ReadTwice(*component, wholeFlash ? kWholeFlash : component->SectionIndex(), first, second) == 0) {
    Output(kOutputInformation, "Flash Verifying both readings...");
    std::error_code error;
    if (const std::uint32_t status = CompareFirmwareFiles(first, second); status != 0) {
      OutputFormat(kOutputError, "Flash Save failed with error: %s.", Hex(status).c_str());
    } else if (fs::rename(plat::native_path(first), plat::native_path(chosen), error); error) {
      OutputFormat(kOutputError, "Error renaming file %s to %s", first.c_str(), chosen.c_str());
    } else {
      saved = true;
      Output(kOutputInformation, "Flash Save done successfully.");
    }
  }
  // The temporary files are removed in every case, including a failed or refused reading.
  RemoveFile(first);
  RemoveFile(second);
  // The payload is extracted only from a saved file; a non-empty answer is the failure text.
  if (saved)
    if (const std::string failure = ExtractFirmwarePayload(chosen); !failure.empty()) Output(kOutputError, failure);
}

void EEPromFlashPage::LoadImage() {
  FlashComponent* component = SelectedBoard()->GetFlashComponent(0);
  std::string chosen;
  if (component == nullptr || !App().Ui().ChooseFile(ImageChoice(false, ""), &chosen) || chosen.empty()) return;
  Output(kOutputInformation, "Flash Loading...");
  dialog_.SetProgressMode(true, kReadProgressStep);
  const std::uint32_t status = component->ProgramWholeFlash(chosen.c_str(), &ShowProgress, &dialog_, &App().Ui());
  dialog_.SetProgressMode(false, kReadProgressStep);
  // The list is refilled whatever the load's status.
  FillList();
  if (status == 0) Output(kOutputInformation, "Flash Load done successfully.");
  else if (status == kStatusNotImplemented) Output(kOutputError, "Flash Load function not implemented in driver.");
  else OutputFormat(kOutputError, "Flash Load failed with error: %s.", Hex(status).c_str());
}

void EEPromFlashPage::VerifyImage() {
  FlashComponent* component = SelectedBoard()->GetFlashComponent(0);
  std::string chosen;
  if (component == nullptr || !App().Ui().ChooseFile(ImageChoice(false, ""), &chosen) || chosen.empty()) return;
  const std::string first = TemporaryFileName(chosen, "Temp_");
  const std::string second = TemporaryFileName(chosen, "Temp2_");
  if (ReadTwice(*component, kWholeFlash, first, second) == 0) {
    Output(kOutputInformation, "Flash Verifying both readings...");
    std::uint32_t status = CompareFirmwareFiles(first, second);
    if (status == 0) {
      Output(kOutputInformation, "Flash Verifying against selected file...");
      // Only two agreeing readings are compared with the chosen file; the status shown is that of
      // the comparison that failed.
      status = CompareFirmwareFiles(chosen, first);
    }
    if (status == 0) Output(kOutputInformation, "Flash Verifying  done successfully.");
    else OutputFormat(kOutputError, "Flash Verifying failed with error: %s.", Hex(status).c_str());
  }
  RemoveFile(first);
  RemoveFile(second);
}
