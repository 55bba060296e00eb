// "Save Device Info": the system report and every board of the loaded
// modules, written anew into a file the person chooses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class CVarnisDlg;

// Asks the interface for the file ("BoardInfo.txt" by default) and writes
// the report; false when no file was chosen or it cannot be written.
bool SaveDeviceInfo(CVarnisDlg& dialog);

// The report into an open file: the header for the program `exeName` (its
// ".exe" file's version record), then per module and board the board's
// section and its components' sections, and the same for each of the
// board's sub-devices. It ends at a device without an EEPROM component.
void WriteDeviceInfo(std::FILE* file, CVarnisDlg& dialog, const std::string& exeName);
