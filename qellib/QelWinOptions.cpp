/*
 * Keeps the library's process-wide options in one record guarded by a mutex: the log label, the
 * options-file mode, the driver directory and the options-file path. SetConfigPathName fills them
 * from a module handle and an environment variable, and QelWinSetOptions also checks that the
 * resulting file opens. The getters lock the record and return copies. The exception is
 * QelWinModuleLabel, which returns a pointer into the fixed label array and fills the label on
 * first use.
 */
#include "qellib/QelWinOptions.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/win/processes/environment.h"
#include "platform/win/machine/paths.h"
#include "qellib/QelLog.h"
#include "qellib/QelWinOptionsState.h"

namespace {

struct QelWinOptionsData {
  std::mutex lock;
  // A fixed array: a pointer handed out stays valid when the label changes.
  std::array<char, kQelWinMaxPath> label{};
  std::string driver_dir;
  std::string options_path;
  bool ini_mode = false;
};

// A function-local static is built on the first call and its construction is thread-safe, so the
// record exists before any caller locks it.
QelWinOptionsData& Options() {
  static QelWinOptionsData data;
  return data;
}

std::string LabelOf(plat::ModuleHandle module) {
  std::string path = plat::module_file_name(module);
  std::string name(plat::path_file_name(path));
  if (name.empty()) return kQelWinDefaultLabel;
  // Cut to kQelWinMaxPath - 1 characters so the name plus its terminator fits the 260-byte label
  // array.
  return name.substr(0, kQelWinMaxPath - 1);
}

void SetLabel(QelWinOptionsData& data, const std::string& label) {
  // snprintf truncates to the array's size and always writes a terminator, so an over-long label
  // cannot run past it.
  std::snprintf(data.label.data(), data.label.size(), "%s", label.c_str());
}

// Until SetConfigPathName names a module, the lines carry the name of the
// module this code is linked into.
void EnsureLabel(QelWinOptionsData& data) {
  if (data.label[0] != '\0') return;
  // Any address inside a module identifies that module; LabelOf's own address is used, so the
  // label names the module that carries this code.
  plat::ModuleHandle self = plat::module_from_address(reinterpret_cast<const void*>(&LabelOf));
  SetLabel(data, self != nullptr ? LabelOf(self) : std::string(kQelWinDefaultLabel));
}

bool ReadVariable(const char* name, std::string& value) {
  std::array<char, kQelWinMaxPath> buffer{};
  std::uint32_t length = plat::get_environment_variable(name, buffer.data(), buffer.size());
  // A return of 0 and any length that does not fit below the buffer size both count as a missing
  // variable, so a value is never stored cut short.
  if (length == 0 || length >= buffer.size()) return false;
  value.assign(buffer.data(), length);
  return true;
}

}  // namespace

QelHwStatus SetConfigPathName(plat::ModuleHandle module, const char* variable_name,
                              const char* file_name, std::uint32_t ini_mode) {
  QelWinOptionsData& data = Options();
  std::string label;
  {
    std::lock_guard guard(data.lock);
    // Label and mode are stored before the names are checked, so a call without names still sets
    // them and returns OK.
    SetLabel(data, LabelOf(module));
    data.ini_mode = ini_mode != 0;
    // The label is copied out so the error log below runs after the lock has been released.
    label = data.label.data();
    if (variable_name == nullptr || variable_name[0] == '\0' || file_name == nullptr ||
        file_name[0] == '\0')
      return QELHW_OK;
    std::string directory;
    // On failure driver_dir and options_path keep whatever earlier values they had.
    if (ReadVariable(variable_name, directory)) {
      data.driver_dir = directory;
      // Example: a variable value of C:\drv and file opts.ini give C:\drv\opts.ini; the path is
      // cut to 259 characters.
      data.options_path = (directory + "\\" + file_name).substr(0, kQelWinMaxPath - 1);
      return QELHW_OK;
    }
  }
  LogPutLog(kQelLogError, __FILE__, __LINE__,
            "%s, SetConfigPathName: Could not get Environment Variable '%s' ", label.c_str(),
            variable_name);
  return QELHW_ERROR_RESOURCE_MISSING;
}

QelHwStatus QelWinSetOptions(plat::ModuleHandle module, const char* variable_name,
                             const char* file_name, std::uint32_t ini_mode) {
  if (const QelHwStatus status = SetConfigPathName(module, variable_name, file_name, ini_mode);
      status != QELHW_OK)
    return status;
  // The path is still empty when no earlier call built one, for instance when SetConfigPathName
  // returned OK because a name was missing.
  const std::string path = QelWinOptionsPath();
  if (path.empty()) return QELHW_ERROR_RESOURCE_MISSING;
  // The file is opened only to prove it can be read, then closed at once.
  std::FILE* file = std::fopen(plat::native_path(path).c_str(), "rb");
  if (file == nullptr) return QELHW_ERROR_FILE_OPEN;
  std::fclose(file);
  return QELHW_OK;
}

const char* QelWinModuleLabel() {
  QelWinOptionsData& data = Options();
  std::lock_guard guard(data.lock);
  EnsureLabel(data);
  // The pointer outlives the lock because the array is never reallocated; a later
  // SetConfigPathName rewrites its contents in place.
  return data.label.data();
}

bool QelWinIniMode() {
  QelWinOptionsData& data = Options();
  std::lock_guard guard(data.lock);
  return data.ini_mode;
}

std::string QelWinOptionsPath() {
  QelWinOptionsData& data = Options();
  std::lock_guard guard(data.lock);
  return data.options_path;
}

std::string QelWinDriverDir() {
  QelWinOptionsData& data = Options();
  std::lock_guard guard(data.lock);
  return data.driver_dir;
}
