// The Device Info page's tree (boards, their "Information" and "Firmware"
// nodes, the flash sections and the sub-devices) and the list each node
// shows.
#include <initializer_list>

#include "devmgr/boards/Board.h"
#include "devmgr/infolist/CellChooser.h"
#include "devmgr/deviceinfo/EEPromFlashPage.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/VarnisDlg.h"
#include "devmgr/VarnisStrings.h"

namespace {

// Attribute numbers given to HasAttribute and bits of FirmwareState, tested by SectionImage and by
// the tree's filling.
constexpr std::uint32_t kHiddenSection = 0;     // attribute bit: neither shown nor listed
constexpr std::uint32_t kPlainImageSection = 1; // attribute bit: the plain icon
constexpr std::uint32_t kStateBackupUsed = 0x200;
constexpr std::uint32_t kStateOtherSource = 0x1000;
constexpr std::uint32_t kBackupAttribute = 8;
constexpr std::uint32_t kOtherSourceAttribute = 10;
constexpr std::uint32_t kParameterIconAttribute = 6;
constexpr const char* kFileNameSetting = "FileName";
constexpr const char* kBrowse = "Browse...";
constexpr std::uint32_t kRowLineBelow = 1;

TreeNodeInfo Info(std::uint32_t boardNumber, std::uint16_t kind, std::uint16_t subKind, std::uint32_t component,
                  Board* board) {
  return TreeNodeInfo{boardNumber, kind, subKind, component, board};
}

}  // namespace

// The checks run in order and the first match wins: the plain attribute beats everything, and a
// backup beats another source. For example, a locked section with state 0x200 gives 3, and the
// same section unlocked with parameter 17 set gives 7. An unlocked section with neither state bit
// nor either attribute gives 4 only when attribute 6 and parameter 17 are both present, else 2.
std::uint32_t EEPromFlashPage::SectionImage(const FlashComponent& component) {
  const std::uint32_t state = component.FirmwareState();
  const bool locked = component.Locked() != 0;
  const bool parameter17 = component.Parameter17() != 0;
  if (component.HasAttribute(kPlainImageSection)) return 0;
  if ((state & kStateBackupUsed) != 0 || component.HasAttribute(kBackupAttribute)) return locked ? 3 : parameter17 ? 7 : 8;
  if ((state & kStateOtherSource) != 0 || component.HasAttribute(kOtherSourceAttribute)) return parameter17 ? 10 : 9;
  if (locked) return 1;
  return component.HasAttribute(kParameterIconAttribute) && parameter17 ? 4 : 2;
}

// Nodes are only appended, so a node's index is its position in tree_ and holds until OnInitDialog
// clears the tree; the icon stays 0 until UpdateImages.
int EEPromFlashPage::AddNode(int parent, const std::string& label, const TreeNodeInfo& info) {
  tree_.push_back(DeviceTreeNode{parent, label, 0, info});
  return static_cast<int>(tree_.size() - 1);
}

// Hidden sections get no node, but their index i still counts, so a node's componentIndex is the
// board's own index of the section.
void EEPromFlashPage::PopulateBoardNode(int node, Board& device, std::uint32_t boardNumber) {
  if (device.GetEepromComponent() != nullptr)
    AddNode(node, "Information", Info(boardNumber, kNodeEeprom, 1, 0, &device));
  if (device.FlashComponentCount() == 0) return;
  const int firmware = AddNode(node, "Firmware", Info(boardNumber, kNodeFirmware, kFirmwareGroup, 0, &device));
  for (std::uint32_t i = 0; i < device.FlashComponentCount(); ++i) {
    FlashComponent* component = device.GetFlashComponent(i);
    if (!component->HasAttribute(kHiddenSection))
      AddNode(firmware, component->Name(), Info(boardNumber, kNodeFirmware, kFirmwareSection, i, &device));
  }
}

void EEPromFlashPage::OnInitDialog() {
  // toldNotAdministrator_ keeps the message to the first call, while the tree below is rebuilt on
  // every call.
  if (!App().IsUserAdministrator() && !toldNotAdministrator_) {
    toldNotAdministrator_ = true;
    dialog_.OutputMessage(kOutputInformation, kStrNotAdministrator);
  }
  tree_.clear();
  // Old indexes mean nothing in the new tree, so the selection goes back to none.
  selected_ = -1;
  list_.DeleteAllRows();
  // At most kMaxModules modules are walked, even when the dialog holds more.
  for (std::uint32_t m = 0; m < dialog_.ModuleCount() && m < kMaxModules; ++m) {
    DeviceModule* module = dialog_.Module(m);
    for (std::uint32_t b = 0; b < module->BoardCount(); ++b) {
      BaseBoard* board = module->GetBoard(b);
      // Boards are top-level nodes (parent -1); b counts boards within one module, so boards of
      // two modules can share a number.
      const int node = AddNode(-1, board->Name(), Info(b, kNodeBoard, 0, 0, board));
      PopulateBoardNode(node, *board, b);
      for (std::uint32_t c = 0; c < board->ChildCount(); ++c) {
        // The buffer is zeroed and its last byte forced to NUL, so the label ends within 256 bytes
        // whatever GetSubDeviceName writes.
        char subName[256] = {};
        board->GetSubDeviceName(c, subName, sizeof subName);
        subName[sizeof subName - 1] = '\0';
        Board* child = board->GetChild(c);
        // A sub-device node carries its parent's board number b but its own Board pointer, which
        // every later lookup through the node uses.
        PopulateBoardNode(AddNode(node, subName, Info(b, kNodeBoard, 0, 0, child)), *child, b);
      }
      // A board the page cannot connect to shows as much now as later.
      if (board->LockDevice(false) == 0) board->UnlockDevice();
    }
  }
  UpdateImages();
  AssignButtons();
  if (view_ != nullptr) view_->ListRebuilt();
}

void EEPromFlashPage::UpdateImages() {
  for (DeviceTreeNode& node : tree_) {
    const TreeNodeInfo& info = node.info;
    // Only section nodes get an icon from SectionImage; boards, "Information" and group nodes get
    // 0.
    const FlashComponent* component = info.kind == kNodeFirmware && info.subKind == kFirmwareSection
                                          ? info.board->GetFlashComponent(info.componentIndex)
                                          : nullptr;
    node.image = component != nullptr ? SectionImage(*component) : 0;
  }
  if (view_ != nullptr) view_->TreeChanged();
}

void EEPromFlashPage::OnShow() {
  // With no node selected there is nothing to fill, and FillList indexes tree_ by selected_.
  if (selected_ >= 0) FillList();
}

void EEPromFlashPage::SelectNode(int node) {
  // The edits are kept before the range check, so an out-of-range index still stores an
  // "Information" node's edits while the selection stays as it was.
  if (const TreeNodeInfo* left = SelectedInfo(); left != nullptr && left->kind == kNodeEeprom) CopyEdits();
  if (node < 0 || static_cast<std::size_t>(node) >= tree_.size()) return;
  selected_ = node;
  FillList();
  if (view_ != nullptr) view_->TreeChanged();
}

// The columns the window gives the list (it counts them in the list too).
void EEPromFlashPage::SetColumns(std::initializer_list<ListColumn> columns) { columns_.assign(columns); }

// Every fill starts from an empty list, value names and columns; a board node falls through to the
// last branch and so keeps no columns or rows, only its buttons.
void EEPromFlashPage::FillList() {
  list_.DeleteAllRows();
  valueNames_.clear();
  columns_.clear();
  // Callers see to it that selected_ is a valid index here.
  const TreeNodeInfo& info = tree_[selected_].info;
  // The app's current device name follows the selected node's Board, for a sub-device its own
  // name.
  App().SetCurrentDeviceName(info.board->Name());
  if (info.kind == kNodeEeprom) {
    SetColumns({{"Field", 150}, {"Value", 270}});
    FillEeprom();
  } else if (info.kind == kNodeFirmware && info.subKind == kFirmwareGroup) {
    FillFirmwareGroup(*info.board);
  } else if (FlashComponent* section = SelectedSection(); section != nullptr) {
    FillSection(*section);
  } else {
    AssignButtons();
  }
  if (view_ != nullptr) view_->ListRebuilt();
}

std::string EEPromFlashPage::SectionFileSetting(const FlashComponent& component) {
  char file[kMaxFilePath + 1] = {};
  // The key is "Flash\" plus the section's name, the key the file chooser writes; a failed read
  // gives an empty string.
  if (!App().ReadDeviceManagerSetting((std::string("Flash\\") + component.Name()).c_str(), kFileNameSetting, file,
                                      sizeof file))
    return {};
  return file;
}

void EEPromFlashPage::FillFirmwareGroup(Board& device) {
  SetColumns({{"Firmware", 150}, {"Description", 270}});
  std::uint32_t row = 0;
  for (std::uint32_t i = 0; i < device.FlashComponentCount(); ++i) {
    FlashComponent* component = device.GetFlashComponent(i);
    if (component->HasAttribute(kHiddenSection)) continue;
    // AddTextRow returns the row to add at next, which places the sections one after another.
    row = list_.AddTextRow(row, component->Name(), component->Description(), nullptr);
    const std::string file = SectionFileSetting(*component);
    // A remembered path replaces the section's firmware file each time the group is shown; an
    // empty setting leaves the file as it was.
    if (!file.empty()) component->SetFirmwareFile(file.c_str(), kFileNameKindPath);
  }
  AssignButtons();
}

void EEPromFlashPage::FillSection(FlashComponent& component) {
  SetColumns({{"Description", 150}, {"", 270}});
  // Only a section with no path yet takes the remembered one, so a file already set on the section
  // stays.
  if (component.GetFileName(kFileNameKindPath)[0] == '\0')
    component.SetFirmwareFile(SectionFileSetting(component).c_str(), kFileNameKindPath);
  const std::string file = component.GetFileName(kFileNameKindPath);
  // Row 0 gets a Browse button whose editor points at the section, so RunCellChooser knows which
  // FlashComponent receives the chosen file.
  CellEditor chooser{};
  chooser.flags = kEditorFirmwareFile;
  std::snprintf(chooser.text, sizeof chooser.text, "%s", kBrowse);
  // "%%s" writes the two characters %s into format.
  std::snprintf(chooser.format, sizeof chooser.format, "%%s");
  std::snprintf(chooser.title, sizeof chooser.title, "%s", component.Name());
  chooser.owner = &component;
  InfoRow browse{};
  browse.flags = 1;
  browse.editable = 1;
  list_.InsertFieldRow(0, 0, "File Name:", kRowLineBelow, browse, &chooser);
  InfoRow plain{};
  plain.flags = kInfoRowNoEditor;
  plain.editable = 1;
  // The path sits in column 1 of kChosenFileRow and the header lines start at kFileHeaderFirstRow,
  // the same rows the file chooser rewrites.
  list_.InsertFieldRow(kChosenFileRow, kChosenFileRow, "", 0, plain, nullptr);
  list_.SetText(kChosenFileRow, 1, file);
  list_.AddTextRow(kFileHeaderFirstRow, "Comment:", FirmwareHeaderText(file).c_str(), nullptr);
  AssignButtons();
}
