// The files the Device Info page saves and compares: two readings of a flash
// compared past their headers, a saved image's payload written beside it,
// the temporary files of a reading, and the name a save offers.
#pragma once

#include <cstdint>
#include <string>

class Board;

// Statuses of a comparison (besides the header reader's own).
inline constexpr std::uint32_t kFilesDiffer = 131;
inline constexpr std::uint32_t kFileOpenFailed = 61;
inline constexpr std::uint32_t kFileSeekFailed = 59;
inline constexpr std::uint32_t kFileReadFailed = 62;
inline constexpr std::uint32_t kNoMemory = 71;

// `first` against `second` past the header size `first` declares, over the
// length of `first`: 0 when equal.
std::uint32_t CompareFirmwareFiles(const std::string& first, const std::string& second);

// Writes the data after the file's header into the file of the same name
// ending in "bin"; empty, or the error line to show (naming the input).
std::string ExtractFirmwarePayload(const std::string& input);

// "<drive><directory><prefix><name><extension>" of a chosen file.
std::string TemporaryFileName(const std::string& chosen, const char* prefix);

// The name a save of the board's flash offers: the board's name without its
// last two characters, then, from the EEPROM component of that index, the
// drawing number, issue, revision and board model.
std::string DefaultSaveName(Board& board, std::uint32_t componentIndex);
