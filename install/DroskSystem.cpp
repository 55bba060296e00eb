// What an installation asks of the system: the processor count, an
// environment variable, a file's version.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "install/Drosk.h"
#include "platform/win/dialogs/dialogs.h"
#include "platform/win/processes/environment.h"
#include "platform/win/machine/processor.h"
#include "platform/win/loader/version.h"

namespace {

// How long the change of the environment waits for each window.
constexpr std::uint32_t kSettingChangeTimeoutMs = 500;

// Whether the file carries version information at all (our binaries' record).
bool HasVersionInformation(const char* fileName) {
  plat::VersionRecord record{};
  return plat::read_file_version(fileName, &record);
}

}  // namespace

DROSK_API std::int32_t Drosk_GetNbProcessors() { return static_cast<std::int32_t>(plat::system_processor_count()); }

DROSK_API std::int32_t Drosk_SetProcessEnvironmentVariable(const char* name, const char* value) {
  if (name == nullptr || value == nullptr || !plat::set_environment_variable(name, value)) return -1;
  // Windows that keep a copy of the environment read it again.
  std::intptr_t answer = 0;
  if (!plat::send_message_timeout(plat::kBroadcastWindow, plat::kWmSettingChange, 0,
                                  reinterpret_cast<std::intptr_t>("Environment"), plat::kSmtoAbortIfHung,
                                  kSettingChangeTimeoutMs, &answer))
    return -1;
  return 0;
}

DROSK_API std::int32_t Drosk_GetFileVersion(const char* fileName, std::uint32_t* major, std::uint32_t* minor,
                                            std::uint32_t* build, std::uint32_t* revision) {
  if (fileName == nullptr || major == nullptr || minor == nullptr || build == nullptr || revision == nullptr)
    return kDroskVersionNullArgument;
  if (!HasVersionInformation(fileName)) return kDroskVersionNoInformation;
  const std::unique_ptr<plat::VersionRecord> block(new (std::nothrow) plat::VersionRecord{});
  if (!block) return kDroskVersionNoMemory;
  if (!plat::read_file_version(fileName, block.get())) return kDroskVersionUnreadable;
  const void* root = nullptr;
  std::uint32_t length = 0;
  std::uint16_t fileVersion[4] = {};
  if (!plat::query_version_value(*block, "\\", &root, &length) || length < sizeof fileVersion)
    return kDroskVersionNoRootBlock;
  std::memcpy(fileVersion, root, sizeof fileVersion);
  *major = fileVersion[0];
  *minor = fileVersion[1];
  *build = fileVersion[2];
  *revision = fileVersion[3];
  return 0;
}
