// What the choosers of the information list's button editors do to the
// list: the bit-mask chooser's ticks written back into the cell's editor, and
// the firmware file chooser's path given to the flash section, its setting
// and the list's rows. The person answers through the interface; a page's
// InfoListOwner::RunChooser hands its button editors here.
#pragma once

#include <cstdint>
#include <string>

#include "devmgr/infolist/InfoList.h"

class CVarnisApp;

// Row of the file chooser's path, and the first row of the file's header lines.
inline constexpr std::uint32_t kChosenFileRow = 1;
inline constexpr std::uint32_t kFileHeaderFirstRow = 2;

// Runs the chooser of `editor` (a bit mask, or a firmware file whose owner is
// its FlashComponent) for row `row` of `list`; true when the person confirmed
// a choice ("<No File>" included).
bool RunCellChooser(CVarnisApp& app, InfoListModel& list, std::uint32_t row, CellEditor* editor);

// A firmware file's header as text, a line per carriage return; empty when
// the header cannot be read.
std::string FirmwareHeaderText(const std::string& path);
