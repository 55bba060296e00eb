/*
 * Turns a raw command line into two strings of equal length: the text as given, and a lower-cased
 * copy in which every quoted stretch, quotes included, is overwritten with blanks. Options are
 * matched by substring search in the copy, so case does not matter and text inside quotes never
 * counts as an option. Values are then cut from the original text at the same offsets.
 * ChooseKeldonMode and FindOption both rely on OptionPosition.
 */
#include "launcher/KeldonCommandLine.h"

#include <cctype>

#include "qellib/QelLog.h"

namespace {

std::size_t OptionPosition(const KeldonCommandLine& commandLine, std::string_view option) {
  // Without this guard, find("") would return 0 and an empty option would count as present.
  if (option.empty()) return std::string::npos;
  return commandLine.searchable.find(option);
}

}  // namespace

KeldonCommandLine ReadKeldonCommandLine(std::string_view line) {
  KeldonCommandLine read{std::string(line), std::string(line)};
  std::string& copy = read.searchable;
  for (char& c : copy) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Each pass resumes just after the closing quote. For `-f "A B" -a x`, the five characters `"a
  // b"` become blanks, so the quoted "-a" cannot be mistaken for an option.
  for (std::size_t open = copy.find('"'); open != std::string::npos; open = copy.find('"', open)) {
    const std::size_t close = copy.find('"', open + 1);
    if (close == std::string::npos) {
      LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Could not find ending quotes in command line -%s",
                read.line.c_str());
      break;
    }
    // Replacing with the same count of blanks keeps the copy as long as the line, so offsets found
    // in it index the original text directly.
    copy.replace(open, close - open + 1, close - open + 1, ' ');
    open = close + 1;
  }
  return read;
}

KeldonMode ChooseKeldonMode(const KeldonCommandLine& commandLine) {
  if (FindOption(commandLine, kKeldonOptionLaunch) == QELHW_OK ||
      FindOption(commandLine, kKeldonOptionLaunchShort) == QELHW_OK)
    return KeldonMode::kLauncher;
  if (FindOption(commandLine, kKeldonOptionMaintenance) == QELHW_OK) return KeldonMode::kMaintenance;
  return KeldonMode::kService;
}

QelHwStatus FindOption(const KeldonCommandLine& commandLine, std::string_view option) {
  return OptionPosition(commandLine, option) != std::string::npos ? QELHW_OK : QELHW_ERROR_DATA_NOT_AVAILABLE;
}

QelHwStatus GetOptionValue(const KeldonCommandLine& commandLine, std::string_view option, bool restOfLine,
                           std::string* value) {
  if (value == nullptr) return QELHW_ERROR_NULL_PTR;
  value->clear();
  const std::size_t found = OptionPosition(commandLine, option);
  if (found == std::string::npos) return QELHW_ERROR_DATA_NOT_AVAILABLE;
  const std::string_view line = commandLine.line;
  // This offset comes from the searchable copy but is applied to the original line, which is valid
  // only because both have the same length.
  std::size_t start = found + option.size();
  std::size_t end;
  if (start < line.size() && line[start] == '"') {
    ++start;
    // With no closing quote, end stays npos and the value runs to the end of the line.
    end = line.find('"', start);
  } else {
    // For the line "-f app.exe -a x y": found is 0, start is 2, and " -" is found at 10, so the
    // value is " app.exe", including its leading blank.
    end = restOfLine ? std::string_view::npos : line.find(" -", start);
  }
  if (end == std::string_view::npos) end = line.size();
  value->assign(line.substr(start, end - start));
  return QELHW_OK;
}
