/*
 * Works on firmware files that carry a header in front of their data: compares two readings of a
 * flash beyond the first one's header, writes a file's payload to a neighbour ending in "bin",
 * places temporary files beside a chosen path, and builds a default save name from a board's name
 * and EEPROM fields. Files are opened through plat::native_path and closed by the unique_ptr
 * deleter, so each early return closes what was opened. The comparison reports failures as status
 * numbers, the extraction as ready-made output lines.
 */
#include "devmgr/deviceinfo/FirmwareFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "devmgr/boards/Board.h"
#include "driver/user/firmware/Cbh.h"
#include "driver/user/firmware/CbhRecords.h"
#include "platform/win/machine/paths.h"

namespace {

constexpr std::size_t kChunk = 65536;
constexpr std::size_t kMaxName = 260;
constexpr const char* kNameMarks = "\\/.,#$%@*!:\"";

struct Closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, Closer>;

File Open(const std::string& path, const char* mode) { return File(std::fopen(plat::native_path(path).c_str(), mode)); }

// Leaves the file at its start; a failing seek or an ftell of -1 gives false.
bool Length(std::FILE* file, long* length) {
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  *length = std::ftell(file);
  return *length >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
}

// Paths too long for the buffer are cut short by snprintf.
std::string Line(const char* format, const std::string& file) {
  char text[kMaxName + 64];
  std::snprintf(text, sizeof text, format, file.c_str());
  return text;
}

// A board model's name with the marks a file name must not hold made hyphens.
std::string Cleaned(std::string name) {
  // The c != '\0' test matters because strchr also finds the terminator, which would otherwise
  // turn NUL characters into hyphens.
  std::replace_if(name.begin(), name.end(), [](char c) { return c != '\0' && std::strchr(kNameMarks, c) != nullptr; },
                  '-');
  return name;
}

// The value text is read as a decimal number and looked up among the field's choices; a matching
// choice's text comes back cleaned, any other value as its raw text.
std::string BoardModelText(const EepromComponent& eeprom, std::uint32_t field) {
  const std::string text = eeprom.GetValueText(field);
  const auto value = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  const EepromFieldChoice* list = eeprom.GetValueList(field);
  for (std::uint32_t i = 0; list != nullptr && i < eeprom.GetValueCount(field); ++i)
    if (list[i].value == value && list[i].text != nullptr) return Cleaned(list[i].text);
  return text;
}

}  // namespace

std::uint32_t CompareFirmwareFiles(const std::string& first, const std::string& second) {
  CbhHeader header{};
  // Only first's header is read; the same number of leading bytes is skipped in both files.
  if (const QelHwStatus status = Cbh_ReadHeaderFromFile(first.c_str(), &header); status != QELHW_OK)
    return static_cast<std::uint32_t>(status);
  std::unique_ptr<std::uint8_t[]> a(new (std::nothrow) std::uint8_t[kChunk]);
  std::unique_ptr<std::uint8_t[]> b(new (std::nothrow) std::uint8_t[kChunk]);
  if (!a || !b) return kNoMemory;
  const File fileA = Open(first, "rb");
  const File fileB = Open(second, "rb");
  if (!fileA || !fileB) return kFileOpenFailed;
  long length = 0;
  if (!Length(fileA.get(), &length)) return kFileSeekFailed;
  std::size_t skip = header.headerSize;
  // The loop runs over first's length, so a shorter second file ends in kFileReadFailed.
  for (auto left = static_cast<std::size_t>(length); left > 0;) {
    const std::size_t chunk = std::min(kChunk, left);
    if (std::fread(a.get(), 1, chunk, fileA.get()) != chunk || std::fread(b.get(), 1, chunk, fileB.get()) != chunk)
      return kFileReadFailed;
    // With a 70000-byte header and 65536-byte chunks, the first chunk compares nothing and leaves
    // skip at 4464; the second compares from its byte 4464 on.
    const std::size_t from = std::min(skip, chunk);
    if (std::memcmp(a.get() + from, b.get() + from, chunk - from) != 0) return kFilesDiffer;
    skip -= from;  // a header longer than one chunk goes on into the next
    left -= chunk;
  }
  return 0;
}

std::string ExtractFirmwarePayload(const std::string& input) {
  // The last three characters become "bin": "fw.cbh" gives "fw.bin", and a name of three or fewer
  // characters becomes just "bin".
  const std::string output = input.substr(0, input.size() - std::min<std::size_t>(3, input.size())) + "bin";
  // A file already named so is left alone rather than written over.
  if (plat::native_path(output) == plat::native_path(input)) return Line("Could not write file %s.", input);
  const File in = Open(input, "rb");
  if (!in) return Line("Could not open file %s.", input);
  long length = 0;
  if (!Length(in.get(), &length)) return Line("Could not seek file %s.", input);
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    return "Out of memory: could not perform the operation.";
  }
  CbhHeader header{};
  // The file must at least hold the header struct, and the header's declared size may not run past
  // the file's end.
  if (std::fread(bytes.data(), 1, bytes.size(), in.get()) != bytes.size() || bytes.size() < sizeof header)
    return Line("Could not read file %s.", input);
  std::memcpy(&header, bytes.data(), sizeof header);
  if (header.headerSize > bytes.size()) return Line("Could not read file %s.", input);
  const File out = Open(output, "wb");
  if (!out) return Line("Could not open file %s.", input);
  // An empty payload writes an empty file and still succeeds.
  const std::size_t payload = bytes.size() - header.headerSize;
  if (std::fwrite(bytes.data() + header.headerSize, 1, payload, out.get()) != payload)
    return Line("Could not write file %s.", input);
  return {};
}

std::string TemporaryFileName(const std::string& chosen, const char* prefix) {
  const std::size_t slash = chosen.find_last_of("\\/");
  // The name starts after the last slash or backslash, else after a drive's colon: with prefix
  // "t_", C:\dir\fw.bin gives C:\dir\t_fw.bin and C:fw.bin gives C:t_fw.bin.
  const std::size_t nameAt = slash == std::string::npos ? (chosen.size() > 1 && chosen[1] == ':' ? 2 : 0) : slash + 1;
  return chosen.substr(0, nameAt) + prefix + chosen.substr(nameAt);
}

std::string DefaultSaveName(Board& board, std::uint32_t componentIndex) {
  std::string name = board.Name();
  // Names of two characters or fewer are kept whole.
  if (name.size() > 2) name.resize(name.size() - 2);
  // The board's one EEPROM component answers to index 0 only.
  const EepromComponent* eeprom = componentIndex == 0 ? board.GetEepromComponent() : nullptr;
  if (eeprom != nullptr) {
    // A field the EEPROM lacks adds nothing, its prefix included; Revision follows the issue with
    // no prefix of its own.
    auto add = [&](const char* field, const char* prefix) {
      if (const std::uint32_t index = eeprom->FindField(field); index != kNoField)
        name += prefix + std::string(eeprom->GetValueText(index));
    };
    add("Drawing Number", "_Drawing-");
    add("Issue", "_Rev-");
    add("Revision", "");
    if (const std::uint32_t index = eeprom->FindField("Board Model"); index != kNoField)
      name += "_Board_Model-" + BoardModelText(*eeprom, index);
  }
  // The finished name is cut to kMaxName characters.
  if (name.size() > kMaxName) name.resize(kMaxName);
  return name;
}
