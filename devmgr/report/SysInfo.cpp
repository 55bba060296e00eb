/*
 * Formats the plain-text system and device report line by line through WriteLine, which every
 * other writer here uses. WriteHeader writes a rule, the date, the executable's version strings
 * and the system sections, in that order. WriteBoardSection and WriteComponentSection then add
 * each device's EEPROM fields and flash components, and WriteSummary adds a closing count. Version
 * strings come from the file's version record, looked up under its first listed translation.
 */
#include "devmgr/report/SysInfo.h"

#include <cstring>
#include <ctime>
#include <string>

#include "devmgr/boards/EepromComponent.h"
#include "devmgr/boards/FlashComponent.h"
#include "platform/win/loader/version.h"

namespace {

constexpr std::uint32_t kDescriptionIndentCurrent = 4;
constexpr std::uint32_t kDescriptionIndentPlain = 2;
// The view index that WriteBoardSection passes to IsFieldShown.
constexpr std::uint32_t kShownInReport = 0;

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

std::string Formatted(const char* format, const char* a, const char* b) {
  char text[1024];
  // Output longer than 1023 characters is cut.
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// The description split at carriage returns; "Name: value" pieces are
// aligned at the colon.
void WriteDescription(std::FILE* file, const char* description, std::uint32_t indent) {
  std::string rest = OrEmpty(description);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\r');
    const std::string piece = rest.substr(0, end);
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
    // Empty pieces, such as the one between two consecutive carriage returns, write nothing.
    if (piece.empty()) continue;
    const std::size_t colon = piece.find(':');
    // In a piece with a colon, the part before it is padded to 15 characters. So "Size: 4 MB"
    // becomes "Size" plus 11 spaces, then ": 4 MB".
    if (colon == std::string::npos)
      SysInfo::WriteLine(file, 1, indent, piece.c_str());
    else
      SysInfo::WriteLine(file, 1, indent,
                         Formatted("%-15s%s", piece.substr(0, colon).c_str(), piece.substr(colon).c_str()).c_str());
  }
}

}  // namespace

bool SysInfo::WriteLine(std::FILE* file, std::uint32_t newlines, std::uint32_t indent, const char* a, const char* b,
                        const char* c, const char* d) {
  std::string line;
  // Newlines come first, then 4 spaces per indent level, then the four pieces joined by single
  // spaces with null read as empty. For example (2, 1, "X", "Y", nullptr, nullptr) writes two
  // CR-LF pairs, four spaces and "X Y  ".
  for (std::uint32_t i = 0; i < newlines; ++i) line += "\r\n";
  line.append(4 * static_cast<std::size_t>(indent), ' ');
  line += std::string(OrEmpty(a)) + " " + OrEmpty(b) + " " + OrEmpty(c) + " " + OrEmpty(d);
  // True only when every byte was written.
  return std::fwrite(line.data(), 1, line.size(), file) == line.size();
}

bool SysInfo::Close(std::FILE* file) {
  if (file == nullptr) return false;
  // The error flag is read before fclose, and the file is closed even when that flag is set.
  const bool written = std::ferror(file) == 0;
  return std::fclose(file) == 0 && written;
}

int SysInfo::WriteHeader(std::FILE* file, const char* executableName) {
  const std::string rule(80, '_');
  WriteLine(file, 1, 0, rule.c_str());
  char date[128] = {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Weekday, day, month name and year, followed by the locale's time representation.
  std::strftime(date, sizeof date, "%A %d %B %Y  %X", &local);
  WriteLine(file, 2, 0, date);
  std::string company, product, version;
  GetVersionString(executableName, "CompanyName", &company);
  GetVersionString(executableName, "ProductName", &product);
  GetVersionString(executableName, "ProductVersion", &version);
  WriteLine(file, 2, 0, company.c_str(), product.c_str(), "ver:", version.c_str());
  WriteLine(file, 2, 0, rule.c_str());
  WriteLine(file, 2, 0, "System Information:");
  WriteOperatingSystem(file);
  WriteProcessor(file);
  WriteMemory(file);
  WriteLine(file, 2, 1, "PCI Configuration:");
  WritePciConfiguration(file);
  WriteLine(file, 1, 1, "Marvanti Brenk Product:");
  WriteInstalledProducts(file);
  // Returns 1 whatever the writes did.
  return 1;
}

void SysInfo::WriteBoardSection(std::FILE* file, EepromComponent* eeprom, const char* name, bool first) {
  if (first) {
    // Only the first device opens with the 80-character rule and heading; later devices are set
    // apart by 76 dashes at indent 1.
    WriteLine(file, 2, 0, std::string(80, '_').c_str());
    WriteLine(file, 2, 0, "Device Information:");
  } else {
    WriteLine(file, 2, 1, std::string(76, '-').c_str());
  }
  WriteLine(file, 2, 1, ("Name: " + std::string(OrEmpty(name))).c_str());
  WriteLine(file, 2, 1, "Information:");
  for (std::uint32_t field = 0; eeprom != nullptr && field < eeprom->FieldCount(); ++field) {
    EepromFieldTemplate row{};
    // Fields whose info cannot be read (a nonzero result) or that are not shown in the report view
    // are skipped.
    if (eeprom->GetFieldInfo(field, &row, sizeof row) != 0 || !eeprom->IsFieldShown(field, kShownInReport)) continue;
    // The field name is padded to 30 characters before " :" and the value text.
    WriteLine(file, 1, 2, Formatted("-%-30s :%s", row.name, eeprom->GetValueText(field)).c_str());
  }
}

void SysInfo::WriteComponentSection(std::FILE* file, FlashComponent* component, bool first, std::uint32_t kind,
                                    const char* text) {
  if (first)
    WriteLine(file, 2, 1, "Firmware:");
  else
    WriteLine(file, 1, 0, "");
  const std::string name = "Name: " + std::string(component != nullptr ? component->Name() : "");
  // Current: name at indent 2, "Current" at 3, description at 4. Updated kinds: no name line,
  // "Updated [text]" at 3, and the description at 4 unless the kind suppresses it. Any other kind:
  // name and description both at 2.
  if (kind == kComponentCurrent) {
    WriteLine(file, 1, 2, name.c_str());
    WriteLine(file, 1, 3, "Current");
  } else if (kind == kComponentUpdated || kind == kComponentUpdatedWithoutDescription) {
    WriteLine(file, 1, 3, ("Updated [" + std::string(OrEmpty(text)) + "]").c_str());
  } else {
    WriteLine(file, 1, 2, name.c_str());
  }
  if (kind != kComponentUpdatedWithoutDescription && component != nullptr)
    WriteDescription(file, component->Description(),
                     kind == kComponentCurrent || kind == kComponentUpdated ? kDescriptionIndentCurrent
                                                                            : kDescriptionIndentPlain);
}

void SysInfo::WriteSummary(std::FILE* file, std::uint32_t warnings, std::uint32_t errors) {
  char text[96];
  // Errors come before warnings in the text, although the parameters take them in the other order.
  std::snprintf(text, sizeof text, "%u error(s), %u warning(s)", errors, warnings);
  WriteLine(file, 2, 1, text);
}

bool SysInfo::GetVersionString(const char* fileName, const char* key, std::string* out) {
  out->clear();
  plat::VersionRecord record{};
  if (fileName == nullptr || key == nullptr || !plat::read_file_version(fileName, &record)) return false;
  const void* value = nullptr;
  std::uint32_t length = 0;
  // The first entry of the translation table, language then code page, picks the string table;
  // fewer than 4 bytes means there is no usable entry.
  if (!plat::query_version_value(record, "\\VarFileInfo\\Translation", &value, &length) || length < 4) return false;
  std::uint16_t translation[2] = {};
  std::memcpy(translation, value, sizeof translation);
  char path[256];
  // Both halves are printed as four hex digits to form the string block's name.
  std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s", translation[0], translation[1], key);
  if (!plat::query_version_value(record, path, &value, &length)) return false;
  *out = static_cast<const char*>(value);
  return true;
}

int SysInfo::GetVersionString(const char* fileName, const char* key, char* out, std::uint32_t size) {
  std::string text;
  const bool found = GetVersionString(fileName, key, &text);
  // The buffer receives the text, cut to its size, even when the lookup failed; in that case it is
  // empty.
  if (out != nullptr && size > 0) std::snprintf(out, size, "%s", text.c_str());
  return found ? 1 : 0;
}
