// The device manager's plain-text reports, written into an open file: the
// header (program version, date, operating system, processor, memory, PCI
// configuration, the maker's installed products), a section per board and
// per firmware component, and the summary. Every line is CR LF pairs, then
// groups of four blanks, then four columns joined by single blanks; the
// file does not end with a line break.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class EepromComponent;
class FlashComponent;

// Kinds of a component section.
inline constexpr std::uint32_t kComponentCurrent = 2;
inline constexpr std::uint32_t kComponentUpdated = 3;
inline constexpr std::uint32_t kComponentUpdatedWithoutDescription = 4;
inline constexpr std::uint32_t kComponentPlain = 0;

class SysInfo {
 public:
  // Whether the whole line went out; a failed write also stays marked on the
  // file for Close.
  static bool WriteLine(std::FILE* file, std::uint32_t newlines, std::uint32_t indent, const char* a,
                        const char* b = "", const char* c = "", const char* d = "");
  // Closes a report file: true when every write and the close itself went
  // through, so the report is whole.
  static bool Close(std::FILE* file);
  static int WriteHeader(std::FILE* file, const char* executableName);
  static void WriteBoardSection(std::FILE* file, EepromComponent* eeprom, const char* name, bool first);
  static void WriteComponentSection(std::FILE* file, FlashComponent* component, bool first, std::uint32_t kind,
                                    const char* text);
  static void WriteSummary(std::FILE* file, std::uint32_t warnings, std::uint32_t errors);
  // A text of the file's version record under its first language and code
  // page ("CompanyName", "ProductVersion", ...); false (and empty) when the
  // file has none. A bare file name is looked for beside the program.
  static bool GetVersionString(const char* fileName, const char* key, std::string* out);
  static int GetVersionString(const char* fileName, const char* key, char* out, std::uint32_t size);

  // The parts of the header.
  static void WriteOperatingSystem(std::FILE* file);
  static void WriteProcessor(std::FILE* file);
  static void WriteMemory(std::FILE* file);
  static void WritePciConfiguration(std::FILE* file);
  static void WriteInstalledProducts(std::FILE* file);
  // The buses the PCI scan walks: one more than the last bus number the PCI
  // access library reports (1 without the library).
  static std::uint32_t PciBusCount();
  // The edition text for a version ("Windows" follows it in the report).
  static std::string EditionText(std::uint32_t major, std::uint32_t minor, bool workstation);
};
