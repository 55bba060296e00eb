// A device-control module of the tests' own: boards whose number, sub-devices,
// flash sections, EEPROM components and answers a test chooses in
// "<machine>/fake-module.ini", section [Module]:
//   Boards, SubDevices, Sections, EepromComponents (counts; 1 each unless set)
//   ConnectStatus, WriteStatus, ReadStatus, ResetStatus, StateValue (answers; 0)
//   Openers (parameter 13; 0), Param6, Param7 (parameters 6 and 7; not
//   answered unless set)
//   WriteSteps, ReadSteps (progress steps of a program and a read; 3 and 2)
//   Attributes (of every section; 4: the module computes the state)
//   InitWait (a named event QelInitBoard waits for, up to 60 s)
//   Fields (EEPROM fields of each device; 3: "CMI", "Board Model", "Serial
//   Number"), UpperReadBack (1: a field reads back upper-cased)
// per field [Field<n>] its Name, Kind (2), Link (-1), Default (a default
// value; none unless set), ReadStatus (0), ReadOnly (1: a write changes
// nothing), Reject (a text its validation refuses with 53), Minimum and
// Maximum (0 and 0; a number outside them, when either is set, is refused
// with 42);
// per board [Board<n>] the values of the EEPROM fields by their names and
// RegistryHeader (a file whose first 186 bytes parameter 12 answers); and
// [Variables] <module file name>=<driver directory variable> (FAKEVKMDIR
// when not set). Each call the tests look for is appended to
// "<machine>/fake-module.log" as one line ("init enter <pid>", "connect 0 0",
// "reset 1", "write 0 0 1 <file> 1", "setprm 0 <prm> <size> ...", ...); every
// parameter written answers 70.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/win/machine/machine.h"
#include "platform/win/objects/objects.h"
#include "platform/win/registry/profile.h"
#include "source/vkm/QelDevManCtrl.h"

// Gives the entry point C linkage and default visibility, so the shared library exports it under
// its plain name.
#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

// Status codes the entry points return; a nonzero status is whatever a test's settings choose.
constexpr std::uint32_t kValueOutOfRange = 42;
constexpr std::uint32_t kIndexOutOfRange = 51;
constexpr std::uint32_t kTextRefused = 53;
constexpr std::uint32_t kFileNotOpened = 61;
constexpr std::uint32_t kNotImplemented = 70;
constexpr std::uint32_t kPrmRegistryHeader = 12;
constexpr std::uint32_t kPrmOpeners = 13;
// SetPrm decodes a 276-byte record only for this parameter.
constexpr std::uint32_t kPrmWriteRecord = 0x80000003u;
// The most bytes RegistryHeader copies from its file.
constexpr std::uint32_t kHeaderSize = 186;
// Default names of fields 0 to 2; later fields have an empty default name.
constexpr const char* kFieldNames[] = {"CMI", "Board Model", "Serial Number"};
// Caps the Fields setting and sizes the field dimension of g_values.
constexpr std::uint32_t kMaxFields = 24;

// Held while InitBoard fills g_values and while ReadValue and WriteValue use it.
std::mutex g_guard;
// Stays zero until InitBoard runs, so every board index check fails before then.
std::uint32_t g_boards = 0;
// Field texts of up to 32 boards, loaded by InitBoard from the [Board<n>] sections and changed by
// WriteValue; boards past 32 have no row here.
char g_values[32][kMaxFields][256];

// Settings are read through the profile calls on each use; only the board field values are copied
// once, by InitBoard.
std::string Settings() { return plat::machine_path("fake-module.ini"); }

// The result is unsigned; GetPrm casts it back to signed so that a fallback of -1 marks a key as
// unset.
std::uint32_t Setting(const char* key, std::int32_t fallback) {
  return plat::get_private_profile_int("Module", key, fallback, Settings().c_str());
}

// For example, Fields=30 reports 24, which keeps every field index inside g_values.
std::uint32_t FieldsReported() { return std::min<std::uint32_t>(Setting("Fields", 3), kMaxFields); }

std::string FieldSection(std::uint32_t field) { return "Field" + std::to_string(field); }

// A text of a field's section; `fallback` when the key is missing.
std::string FieldText(std::uint32_t field, const char* key, const char* fallback) {
  char text[256] = {};
  plat::get_private_profile_string(FieldSection(field).c_str(), key, fallback, text, sizeof text, Settings().c_str());
  return text;
}

// Signed, so that Link's fallback of -1 comes back as -1.
std::int32_t FieldNumber(std::uint32_t field, const char* key, std::int32_t fallback) {
  return static_cast<std::int32_t>(
      plat::get_private_profile_int(FieldSection(field).c_str(), key, fallback, Settings().c_str()));
}

// A Name key overrides the default name; the same name is the key InitBoard looks up in each
// [Board<n>] section.
std::string FieldName(std::uint32_t field) {
  return FieldText(field, "Name", field < std::size(kFieldNames) ? kFieldNames[field] : "");
}

// A fallback that lets DefaultValue and Validate tell a missing key apart from a key set to an
// empty text.
constexpr const char* kUnset = "\x01";

// The log is opened in append mode on every call, so lines from several processes or loaded copies
// land whole at the end; if the file can't be opened, the line is dropped.
void Log(const std::string& line) {
  const int fd = ::open(plat::machine_path("fake-module.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string whole = line + "\n";
  if (::write(fd, whole.data(), whole.size()) < 0) {
  }
  ::close(fd);
}

// The second test keeps the index inside the 32 rows of g_values even when Boards is larger.
bool BoardOk(std::uint32_t board) { return board < g_boards && board < 32; }
bool SubOk(std::uint32_t board, std::uint32_t sub) { return BoardOk(board) && sub < Setting("SubDevices", 1); }

// Does nothing with a null buffer or a zero size; otherwise snprintf truncates and terminates, so
// "Fake" in a 4-byte buffer becomes "Fak".
void Copy(char* out, std::uint32_t size, const char* text) {
  if (out != nullptr && size > 0) std::snprintf(out, size, "%s", text);
}

// Logs entering and leaving with the process id so tests can see whether initialisations overlap.
// When InitWait names an event, it waits on that event for at most 60000 ms before taking the
// lock, so a test can hold initialisation open. It then reloads the board count and the field
// values.
std::uint32_t InitBoard(std::uint32_t* count) {
  const std::string pid = std::to_string(::getpid());
  Log("init enter " + pid);
  char event[128] = {};
  plat::get_private_profile_string("Module", "InitWait", "", event, sizeof event, Settings().c_str());
  if (event[0] != '\0') {
    const plat::Handle handle = plat::create_event(nullptr, true, false, event);
    plat::wait_for_object(handle, 60000);
    plat::close_handle(handle);
  }
  std::lock_guard lock(g_guard);
  g_boards = Setting("Boards", 1);
  const std::uint32_t fields = FieldsReported();
  // Only the first 32 boards get values, yet the count reports all of them: Boards=40 reports 40,
  // and BoardOk rejects boards 32 to 39.
  for (std::uint32_t b = 0; b < std::min<std::uint32_t>(g_boards, 32); ++b) {
    const std::string section = "Board" + std::to_string(b);
    // A missing key leaves the field empty.
    for (std::uint32_t f = 0; f < fields; ++f)
      plat::get_private_profile_string(section.c_str(), FieldName(f).c_str(), "", g_values[b][f], 256,
                                       Settings().c_str());
  }
  *count = g_boards;
  Log("init leave " + pid);
  return 0;
}

std::uint32_t CloseBoards() {
  Log("close");
  return 0;
}

std::uint32_t ResetBoard(std::uint8_t number) {
  Log("reset " + std::to_string(number));
  return Setting("ResetStatus", 0);
}

// Copies at most size bytes, so a smaller buffer gets a prefix of the three members.
std::uint32_t BoardInfo(std::uint32_t board, std::uint32_t sub, void* out, std::uint32_t size) {
  if (!SubOk(board, sub)) return kIndexOutOfRange;
  const QelDevManBoardInfo info{0, Setting("EepromComponents", 1), Setting("Sections", 1)};
  std::memcpy(out, &info, std::min<std::uint32_t>(size, sizeof info));
  return 0;
}

std::uint32_t SubDevices(std::uint32_t board, std::uint32_t* count) {
  if (!BoardOk(board)) return kIndexOutOfRange;
  *count = Setting("SubDevices", 1);
  return 0;
}

// Sub-device 0 is "Fake", and any other one is numbered, as in "Fake Sub 2".
std::uint32_t SubDeviceName(std::uint32_t board, std::uint32_t sub, char* out, std::uint32_t size) {
  if (!SubOk(board, sub)) return kIndexOutOfRange;
  Copy(out, size, sub == 0 ? "Fake" : ("Fake Sub " + std::to_string(sub)).c_str());
  return 0;
}

// The name the module was loaded by, so that two copies of it may name
// different driver directories.
std::string OwnFileName() {
  // dladdr on one of this library's own functions reports the file the library was loaded from.
  // With no separator in the path, npos + 1 wraps to 0 and the whole path is kept.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&OwnFileName), &info) == 0 || info.dli_fname == nullptr) return {};
  const std::string path = info.dli_fname;
  return path.substr(path.find_last_of("/\\") + 1);
}

// Always answers 0; Copy truncates the variable's name to the caller's buffer.
std::uint32_t EnvironmentVariable(char* out, std::uint32_t size) {
  char name[256] = {};
  plat::get_private_profile_string("Variables", OwnFileName().c_str(), "FAKEVKMDIR", name, sizeof name,
                                   Settings().c_str());
  Copy(out, size, name);
  return 0;
}

bool FieldOk(std::uint32_t board, std::uint32_t sub, std::uint32_t field) {
  return SubOk(board, sub) && field < FieldsReported();
}

// The unnamed component argument is ignored. The log line is written only after the index check
// passes, and a nonzero per-field ReadStatus is returned before any value is copied.
std::uint32_t ReadValue(std::uint32_t board, std::uint32_t sub, std::uint32_t, std::uint32_t field, char* text,
                        std::uint32_t size) {
  if (!FieldOk(board, sub, field)) return kIndexOutOfRange;
  Log("eeprom read " + std::to_string(board) + " " + std::to_string(sub) + " " + std::to_string(field));
  if (const std::int32_t status = FieldNumber(field, "ReadStatus", 0); status != 0)
    return static_cast<std::uint32_t>(status);
  std::lock_guard lock(g_guard);
  std::string value = g_values[board][field];
  // Only the returned copy is upper-cased; the stored value keeps its case.
  if (Setting("UpperReadBack", 0) != 0)
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::toupper(c); });
  Copy(text, size, value.c_str());
  return 0;
}

// A Default set to an empty text answers 0 with an empty value, while a missing Default answers
// 70.
std::uint32_t DefaultValue(std::uint32_t board, std::uint32_t sub, std::uint32_t, std::uint32_t field, char* text,
                           std::uint32_t size) {
  if (!FieldOk(board, sub, field)) return kIndexOutOfRange;
  const std::string value = FieldText(field, "Default", kUnset);
  if (value == kUnset) return kNotImplemented;
  Copy(text, size, value.c_str());
  return 0;
}

std::uint32_t WriteValue(std::uint32_t board, std::uint32_t sub, std::uint32_t, std::uint32_t field, const char* text) {
  if (!FieldOk(board, sub, field)) return kIndexOutOfRange;
  // A read-only field reports success but keeps its old value, so a later read shows that the
  // write did not take.
  if (FieldNumber(field, "ReadOnly", 0) != 0) return 0;
  std::lock_guard lock(g_guard);
  Copy(g_values[board][field], 256, text);
  return 0;
}

std::uint32_t FieldCount(std::uint32_t board, std::uint32_t sub, std::uint32_t, std::uint32_t* count) {
  if (!SubOk(board, sub)) return kIndexOutOfRange;
  *count = FieldsReported();
  return 0;
}

// *show is cleared before the check, so a rejected call leaves 0; every valid field is shown.
std::uint32_t ShowField(std::uint32_t board, std::uint32_t sub, std::uint32_t, std::uint32_t field, std::uint32_t,
                        std::uint32_t* show) {
  *show = 0;
  if (!FieldOk(board, sub, field)) return kIndexOutOfRange;
  *show = 1;
  return 0;
}

// The size is always 32 bits and the format "%s". Kind, Link, Minimum and Maximum come from the
// field's section, and a smaller buffer gets a prefix of the row.
std::uint32_t FieldInfo(std::uint32_t board, std::uint32_t sub, std::uint32_t, std::uint32_t field, void* out,
                        std::uint32_t size) {
  if (!FieldOk(board, sub, field)) return kIndexOutOfRange;
  EepromFieldTemplate row{};
  row.fieldId = field;
  row.sizeBits = 32;
  row.kindFlags = static_cast<std::uint32_t>(FieldNumber(field, "Kind", 2));
  row.linkedRow = FieldNumber(field, "Link", -1);
  row.minimum = static_cast<std::uint32_t>(FieldNumber(field, "Minimum", 0));
  row.maximum = static_cast<std::uint32_t>(FieldNumber(field, "Maximum", 0));
  Copy(row.name, sizeof row.name, FieldName(field).c_str());
  Copy(row.format, sizeof row.format, "%s");
  std::memcpy(out, &row, std::min<std::uint32_t>(size, sizeof row));
  return 0;
}

// Order: a text matching Reject is refused even when limits are set. With no limits, any text
// passes. Otherwise strtoul with base 0 also reads hex and octal. With Minimum=1 and Maximum=9,
// "0x0A" is 10 and "abc" is 0, so both get 42; with Minimum=0, "abc" passes.
std::uint32_t Validate(std::uint32_t board, std::uint32_t sub, std::uint32_t, std::uint32_t field, const char* text) {
  if (!FieldOk(board, sub, field)) return kIndexOutOfRange;
  if (text != nullptr && FieldText(field, "Reject", kUnset) == text) return kTextRefused;
  const auto minimum = static_cast<std::uint32_t>(FieldNumber(field, "Minimum", 0));
  const auto maximum = static_cast<std::uint32_t>(FieldNumber(field, "Maximum", 0));
  if (text == nullptr || (minimum == 0 && maximum == 0)) return 0;
  const unsigned long value = std::strtoul(text, nullptr, 0);
  return value < minimum || value > maximum ? kValueOutOfRange : 0;
}

// No index is checked and the file is never opened. The progress callback gets steps 0 to steps-1
// with the total, so WriteSteps=3 reports 0/3, 1/3 and 2/3 but never 3/3. The context pointer is
// passed as an integer.
std::uint32_t WriteFirmware(std::uint32_t board, std::uint32_t sub, std::uint32_t section, const char* file,
                            std::uint8_t options, QelDevManProgress progress, void* context) {
  Log("write " + std::to_string(board) + " " + std::to_string(sub) + " " + std::to_string(section) + " " + file + " " +
      std::to_string(options));
  const std::uint32_t steps = Setting("WriteSteps", 3);
  for (std::uint32_t i = 0; progress != nullptr && i < steps; ++i)
    progress(i, steps, reinterpret_cast<std::uint64_t>(context));
  return Setting("WriteStatus", 0);
}

// Same as WriteFirmware, with ReadSteps and the [Module] ReadStatus key.
std::uint32_t ReadFirmware(std::uint32_t board, std::uint32_t sub, std::uint32_t section, const char* file,
                           QelDevManProgress progress, void* context) {
  Log("read " + std::to_string(board) + " " + std::to_string(sub) + " " + std::to_string(section) + " " + file);
  const std::uint32_t steps = Setting("ReadSteps", 2);
  for (std::uint32_t i = 0; progress != nullptr && i < steps; ++i)
    progress(i, steps, reinterpret_cast<std::uint64_t>(context));
  return Setting("ReadStatus", 0);
}

// The description's lines end in carriage returns, the version stays empty, and a smaller buffer
// gets a prefix of the record.
std::uint32_t Description(std::uint32_t board, std::uint32_t sub, std::uint32_t section, void* out,
                          std::uint32_t size) {
  if (!SubOk(board, sub) || section >= Setting("Sections", 1)) return kIndexOutOfRange;
  struct {
    char description[1024];
    char name[256];
    char version[256];
    std::uint32_t attributes;
    std::uint32_t id;
  } record{};
  std::snprintf(record.description, sizeof record.description, "Version:1.2\rBoard:%u\r", board);
  std::snprintf(record.name, sizeof record.name, "Section %u", section);
  record.attributes = Setting("Attributes", 4);
  record.id = section;
  std::memcpy(out, &record, std::min<std::uint32_t>(size, sizeof record));
  return 0;
}

// Logged before the index check, so rejected calls also leave a line.
std::uint32_t FirmwareState(std::uint32_t board, std::uint32_t sub, std::uint32_t section, std::uint32_t* state) {
  Log("state " + std::to_string(board) + " " + std::to_string(sub) + " " + std::to_string(section));
  if (!SubOk(board, sub)) return kIndexOutOfRange;
  *state = Setting("StateValue", 0);
  return 0;
}

// Any board index is accepted.
std::uint32_t Connect(std::uint32_t board, std::uint32_t mode) {
  Log("connect " + std::to_string(board) + " " + std::to_string(mode));
  return Setting("ConnectStatus", 0);
}

std::uint32_t Disconnect(std::uint32_t board, std::uint32_t mode) {
  Log("disconnect " + std::to_string(board) + " " + std::to_string(mode));
  return 0;
}

// A board's registry header: the first 186 bytes of the file its
// "RegistryHeader" names.
std::uint32_t RegistryHeader(std::uint32_t board, std::uint32_t size, void* out) {
  char file[256] = {};
  plat::get_private_profile_string(("Board" + std::to_string(board)).c_str(), "RegistryHeader", "", file, sizeof file,
                                   Settings().c_str());
  // A board without a RegistryHeader key leaves parameter 12 unanswered.
  if (file[0] == '\0') return kNotImplemented;
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kFileNotOpened;
  // The whole buffer is zeroed first, so a 100-byte file read into a 186-byte buffer leaves 86
  // zero bytes after its contents.
  std::memset(out, 0, size);
  const ssize_t read = ::read(fd, out, std::min<std::uint32_t>(size, kHeaderSize));
  ::close(fd);
  return read < 0 ? kFileNotOpened : 0;
}

// Order: index check, then a null buffer answers 70, then parameter 12 reads the header file.
// Parameter 13 falls back to 0 and is answered whenever the buffer holds 4 bytes; any other
// parameter answers 70.
std::uint32_t GetPrm(std::uint32_t board, std::uint32_t sub, std::uint32_t, std::uint32_t prm, std::uint32_t size,
                     void* inOut) {
  if (!SubOk(board, sub)) return kIndexOutOfRange;
  if (inOut == nullptr) return kNotImplemented;
  if (prm == kPrmRegistryHeader) return RegistryHeader(board, size, inOut);
  // Parameters 6 and 7 only when the settings give them.
  const std::int32_t value = prm == kPrmOpeners ? static_cast<std::int32_t>(Setting("Openers", 0))
                             : prm == 6         ? static_cast<std::int32_t>(Setting("Param6", -1))
                             : prm == 7         ? static_cast<std::int32_t>(Setting("Param7", -1))
                                                : -1;
  // Only the first 4 bytes are written, whatever the buffer's size.
  if (value < 0 || size < 4) return kNotImplemented;
  std::memcpy(inOut, &value, 4);
  return 0;
}

// The value carries a pointer to the written bytes. The 276-byte record gives an id at offset 4,
// flags at offset 8 and a name of at most 260 characters from offset 12. Any other 4-byte value is
// logged as one word.
std::uint32_t SetPrm(std::uint32_t board, std::uint32_t, std::uint32_t, std::uint32_t prm, std::uint32_t size,
                     std::int64_t value) {
  std::string line = "setprm " + std::to_string(board) + " " + std::to_string(prm) + " " + std::to_string(size);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(value);
  if (prm == kPrmWriteRecord && size == 276 && bytes != nullptr) {
    std::uint32_t id = 0, flags = 0;
    std::memcpy(&id, bytes + 4, 4);
    std::memcpy(&flags, bytes + 8, 4);
    line += " id=" + std::to_string(id) + " flags=" + std::to_string(flags) + " name=" +
            std::string(reinterpret_cast<const char*>(bytes + 12), strnlen(reinterpret_cast<const char*>(bytes + 12), 260));
  } else if (size == 4 && bytes != nullptr) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes, 4);
    line += " value=" + std::to_string(word);
  }
  Log(line);
  return kNotImplemented;
}

std::uint32_t InterfaceVersion(std::uint32_t* version) {
  *version = 1;
  return 0;
}

// Positional initialisation: the order must match the member order of QelDevManCtrlInterface.
const QelDevManCtrlInterface kTable = {
    &InitBoard,  &CloseBoards,  &ResetBoard,    &BoardInfo, &SubDevices,   &SubDeviceName,
    &EnvironmentVariable,       &ReadValue,     &WriteValue, &DefaultValue, &FieldCount,
    &ShowField,  &FieldInfo,    &Validate,      &WriteFirmware, &ReadFirmware, &Description,
    &FirmwareState, &Connect,   &Disconnect,    &GetPrm,    &SetPrm,       &InterfaceVersion,
};

}  // namespace

// The caller's table is zeroed first, so entries past this table come back null and a shorter
// table gets a prefix of it; always answers 0.
FAKE_API std::uint32_t QelDevManCtrlGetInterface(void* table, std::uint32_t size) {
  std::memset(table, 0, size);
  std::memcpy(table, &kTable, std::min<std::uint32_t>(size, sizeof kTable));
  return 0;
}
