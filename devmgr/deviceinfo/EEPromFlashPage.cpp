/*
 * Helpers the page's other files share: the worker's progress callback, status text, output routed
 * to the main dialog, lookups of the selected tree node, and the save and chooser calls handed on
 * to shared code. Every selection lookup starts from selected_ and tree_, so each answers null
 * while no valid node is selected.
 */
#include "devmgr/deviceinfo/EEPromFlashPage.h"

#include <cstdio>

#include "devmgr/boards/Board.h"
#include "devmgr/infolist/CellChooser.h"
#include "devmgr/report/DeviceInfoReport.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/VarnisDlg.h"
#include "devmgr/VarnisStrings.h"

EEPromFlashPage::EEPromFlashPage(CVarnisDlg& dialog) : dialog_(dialog), list_(kInfoListEeprom, this) {}

EEPromFlashPage::~EEPromFlashPage() = default;

void EEPromFlashPage::ShowProgress(std::uint64_t step, std::uint64_t total, std::uint64_t context) {
  // The context is the dialog's address passed as a number; step and total are cut to 32 bits for
  // the progress bar.
  reinterpret_cast<CVarnisDlg*>(context)->SetProgress(static_cast<std::uint32_t>(step),
                                                       static_cast<std::uint32_t>(total));
}

std::string EEPromFlashPage::Hex(std::uint32_t status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", status);
  return text;
}

CVarnisApp& EEPromFlashPage::App() const { return dialog_.App(); }

void EEPromFlashPage::Output(std::uint32_t level, const std::string& text) { dialog_.OutputText(level, text); }

void EEPromFlashPage::OutputFormat(std::uint32_t level, const char* format, const char* a, const char* b,
                                   const char* c) {
  Output(level, FormatTexts(format, a, b, c));
}

const TreeNodeInfo* EEPromFlashPage::SelectedInfo() const {
  // Both bounds are checked, so -1 and an index past a rebuilt tree give null.
  return selected_ >= 0 && static_cast<std::size_t>(selected_) < tree_.size() ? &tree_[selected_].info : nullptr;
}

Board* EEPromFlashPage::SelectedBoard() const {
  const TreeNodeInfo* info = SelectedInfo();
  return info != nullptr ? info->board : nullptr;
}

FlashComponent* EEPromFlashPage::SelectedSection() const {
  const TreeNodeInfo* info = SelectedInfo();
  // A "Firmware" group node also has componentIndex 0, so the kind and sub-kind, not the index,
  // pick out a section.
  if (info == nullptr || info->kind != kNodeFirmware || info->subKind != kFirmwareSection) return nullptr;
  return info->board->GetFlashComponent(info->componentIndex);
}

bool EEPromFlashPage::SaveDeviceInfo() {
  if (SelectedBoard() == nullptr) return false;
  return ::SaveDeviceInfo(dialog_);
}

bool EEPromFlashPage::RunChooser(std::uint32_t row, CellEditor* editor) {
  const bool chosen = RunCellChooser(App(), list_, row, editor);
  // The view hears of a change even when the person cancelled the chooser.
  if (view_ != nullptr) view_->ListChanged();
  return chosen;
}
