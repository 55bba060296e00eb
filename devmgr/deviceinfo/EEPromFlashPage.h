// The "Device Info" page without its window: the tree of boards and their
// components, the information list beside it (EEPROM fields to edit, a
// section's firmware file and header, the firmware descriptions), the
// eleven tool buttons whose labels and actions follow the selected node,
// and what each button does to the boards through the model's objects and
// the worker. Every outcome becomes a line of the main dialog's output pane.
// A window shows the tree, the list and the buttons and hands the person's
// choices here; it hears of every change through PageView.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "devmgr/infolist/InfoList.h"

class Board;
class CVarnisApp;
class CVarnisDlg;
class EepromComponent;
class FlashComponent;

// Kinds of a tree node, and of a "Firmware" node's two sorts.
inline constexpr std::uint16_t kNodeBoard = 0;
inline constexpr std::uint16_t kNodeEeprom = 1;
inline constexpr std::uint16_t kNodeFirmware = 2;
inline constexpr std::uint16_t kFirmwareGroup = 0;
inline constexpr std::uint16_t kFirmwareSection = 2;

struct TreeNodeInfo {
  std::uint32_t boardNumber;
  std::uint16_t kind;
  std::uint16_t subKind;
  std::uint32_t componentIndex;
  Board* board;
};

struct DeviceTreeNode {
  int parent;  // -1 for a board of a module
  std::string label;
  std::uint32_t image;  // 0 to 10
  TreeNodeInfo info;
};

// What a button does.
enum ButtonCode : std::int32_t {
  kCodeNone = -1,
  kCodeProgramEeprom = 0,
  kCodeRefresh = 1,
  kCodeReset = 2,
  kCodeProgramAll = 6,
  kCodeProgramSection = 7,
  kCodeVerify = 8,
  kCodeSaveImage = 9,
  kCodeLoadImage = 10,
  kCodeVerifyImage = 11,
  kCodeSave = 14,
  kCodeResetAll = 15,
};

inline constexpr std::size_t kPageButtons = 11;
inline constexpr std::uint32_t kTreeImages = 11;
// The Reset button's colour while the board waits for a reset (0x00BBGGRR).
inline constexpr std::uint32_t kResetNeededColour = 0x60FF60;

struct ButtonSlot {
  bool shown = false;
  bool enabled = false;
  bool wasEnabled = false;  // what the end of a long operation gives back
  bool resetNeeded = false; // drawn in kResetNeededColour
  std::string label;
  std::int32_t code = kCodeNone;
};

struct ListColumn {
  std::string title;
  int width;
};

// What the page's window hears.
class PageView {
 public:
  virtual ~PageView() = default;
  // The list's columns and rows were made anew.
  virtual void ListRebuilt() = 0;
  // Rows changed in place (texts, marks).
  virtual void ListChanged() = 0;
  // Icons or the selected node changed.
  virtual void TreeChanged() = 0;
  virtual void ButtonsChanged() = 0;
  // A long operation starts or ends (the wait cursor).
  virtual void Busy(bool busy) = 0;
};

class EEPromFlashPage : public InfoListOwner {
 public:
  explicit EEPromFlashPage(CVarnisDlg& dialog);
  ~EEPromFlashPage() override;
  EEPromFlashPage(const EEPromFlashPage&) = delete;
  EEPromFlashPage& operator=(const EEPromFlashPage&) = delete;

  void SetView(PageView* view) { view_ = view; }

  // Builds the tree over the dialog's modules (again, after the modules were
  // loaded anew); a person who is no administrator is told so once.
  void OnInitDialog();
  // The page shown: the list made again for the selected node.
  void OnShow();

  const std::vector<DeviceTreeNode>& Tree() const { return tree_; }
  // -1 while no node is selected.
  int Selected() const { return selected_; }
  // A node chosen: the edits of an "Information" node left are kept in its
  // component, then the list and the buttons follow the new node.
  void SelectNode(int node);

  const std::vector<ListColumn>& Columns() const { return columns_; }
  InfoListModel& List() { return list_; }
  const std::array<ButtonSlot, kPageButtons>& Buttons() const { return slots_; }
  // The first shown slot of that code; -1 when none.
  int SlotOf(std::int32_t code) const;
  void OnButton(std::size_t slot);

  // "Save Device Info": nothing unless a node of a board is selected.
  bool SaveDeviceInfo();
  // The first failing status of a Reset or Reset All; 0 while none.
  std::uint32_t ResetResult() const { return resetResult_; }

  // The tree icon of a flash section from its state, attributes, lock and
  // parameter 17.
  static std::uint32_t SectionImage(const FlashComponent& component);

  // InfoListOwner.
  bool ValidateCell(std::uint32_t key, const std::string& text) override;
  void ValuePicked(std::uint32_t, std::uint32_t, std::uint32_t) override {}
  bool RunChooser(std::uint32_t row, CellEditor* editor) override;

 private:
  class BusyScope;

  // The worker's progress steps, for the main dialog's progress bar
  // (context: the dialog); a status as "0x%x".
  static void ShowProgress(std::uint64_t step, std::uint64_t total, std::uint64_t context);
  static std::string Hex(std::uint32_t status);
  CVarnisApp& App() const;
  void Output(std::uint32_t level, const std::string& text);
  void OutputFormat(std::uint32_t level, const char* format, const char* a = nullptr, const char* b = nullptr,
                    const char* c = nullptr);
  Board* SelectedBoard() const;
  const TreeNodeInfo* SelectedInfo() const;
  FlashComponent* SelectedSection() const;

  // EEPromFlashTree.cpp
  int AddNode(int parent, const std::string& label, const TreeNodeInfo& info);
  void PopulateBoardNode(int node, Board& device, std::uint32_t boardNumber);
  void UpdateImages();
  void FillList();
  void SetColumns(std::initializer_list<ListColumn> columns);
  void FillFirmwareGroup(Board& device);
  void FillSection(FlashComponent& component);
  std::string SectionFileSetting(const FlashComponent& component);
  // EEPromFlashButtons.cpp
  void AssignButtons();
  void AddButton(const char* label, std::int32_t code);
  void SetResetColour(bool resetNeeded);
  void RunButton(std::int32_t code);
  std::uint32_t ResetBoard(Board& device);
  void OnReset();
  void OnResetAll();
  void KeepResetResult(std::uint32_t status);
  // EEPromFlashEeprom.cpp
  EepromComponent* SelectedEeprom() const;
  void FillEeprom();
  void CopyEdits();
  // False when no field was written and one the board refused: no reset is asked for then.
  bool ProgramEeprom();
  bool WriteEepromField(EepromComponent& eeprom, std::uint32_t index);
  void RefreshEeprom();
  // EEPromFlashFirmware.cpp
  void ProgramSection(FlashComponent& component);
  void EnableMultipleConfigurations(FlashComponent& component);
  void Verify(FlashComponent& component);
  void ProgramAll();
  // EEPromFlashImages.cpp
  void SaveFlash(bool wholeFlash);
  void LoadImage();
  void VerifyImage();
  std::uint32_t ReadTwice(FlashComponent& component, std::uint32_t section, const std::string& first,
                          const std::string& second);
  void RemoveFile(const std::string& path);

  CVarnisDlg& dialog_;
  PageView* view_ = nullptr;
  std::vector<DeviceTreeNode> tree_;
  int selected_ = -1;
  std::vector<ListColumn> columns_;
  InfoListModel list_;
  // The value names of the drop-down and bit-mask editors of the rows shown.
  std::vector<std::vector<ValueName>> valueNames_;
  std::array<ButtonSlot, kPageButtons> slots_{};
  std::size_t nextSlot_ = 0;
  bool busy_ = false;
  bool toldNotAdministrator_ = false;
  std::uint32_t resetResult_ = 0;
};
