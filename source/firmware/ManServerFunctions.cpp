// What the manager commands do: the private-code callback, client functions
// called in this process, the installation directory, client log lines.
#include <atomic>
#include <cstring>

#include "platform/win/processes/environment.h"
#include "platform/win/loader/library.h"
#include "qellib/QelLog.h"
#include "source/firmware/HostFirmware.h"
#include "source/firmware/ManServer.h"

namespace {

// ORed into every nonzero status a client function returns, so the manager module is named in it.
constexpr QelStatus kManager = kQelModuleManager;
// Private control codes start here. Lower codes are refused before the callback is even looked up.
constexpr std::uint32_t kFirstPrivateCode = 0xA0000000;
constexpr QelStatus kPrivateCodeRefused = 0x3000132;
constexpr QelStatus kNoPrivateCallback = 0x300004B;
constexpr QelStatus kNotCallable = kQelApiNotRegistered;  // 0x300004C
constexpr char kBoardLibraryLabel[] = "Pardow.DLL";

// Holds the address as a 64-bit value, with 0 meaning none. It is atomic because command 1000
// reads it with the API lock released while command 1003 may store it.
constinit std::atomic<std::uint64_t> g_privateCallback{0};

template <typename Fn>
Fn FunctionAt(std::uint64_t address) {
  // Goes through uintptr_t so the 64-bit address from the request becomes a pointer of this
  // process's width.
  return reinterpret_cast<Fn>(static_cast<std::uintptr_t>(address));
}

// QEL_OK stays QEL_OK. Any other status keeps its bits and gains the module bits.
QelStatus Manager(QelStatus status) { return status == QEL_OK ? QEL_OK : (status | kManager); }

// One event-information object for one call of the client's event function.
QelStatus CallWithEventInfo(const QelHandle& server, ManEventFunctionFn function, std::uint64_t context,
                            std::uint32_t eventType, const QelEventDescriptor* descriptor, const void* data) {
  QelHandle* object = nullptr;
  // When creation fails, the client's function is not called and the creation status is returned.
  const QelStatus made = QelEventInfoNew(&server, eventType, descriptor, data, &object);
  if (made != QEL_OK) return made;
  const QelStatus status = function(context, object);
  // The object is freed whatever the function returned.
  QelEventInfoFree(object);
  return status;
}

}  // namespace

bool ManIsCallable(std::uint64_t function) {
  // A client address is only ever called after plat::address_in_module_code places it in a loaded
  // module's code.
  return plat::address_in_module_code(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(function)));
}

// Any value is stored, including 0, which clears the callback.
void ManSetPrivateCallback(std::uint64_t callback) { g_privateCallback.store(callback); }

QelStatus ManPrivateCallback(std::uint32_t board, std::uint32_t code, const void* input, std::uint32_t inputSize,
                             void* output, std::uint32_t outputSize) {
  // The checks run in order: code range, then a stored callback, then callability. Each has its
  // own status.
  if (code < kFirstPrivateCode) return kPrivateCodeRefused;
  const std::uint64_t callback = g_privateCallback.load();
  if (callback == 0) return kNoPrivateCallback;
  if (!ManIsCallable(callback)) return kNotCallable;
  return Manager(FunctionAt<ManPrivateCallbackFn>(callback)(code, input, inputSize, output, outputSize));
}

QelStatus ManExecuteCallback(std::uint64_t function, std::uint64_t context, std::uint32_t eventType,
                             std::uint32_t eventCount) {
  // With no function there is nothing to run, and that counts as success. The callback's own
  // return is not passed on.
  if (function == 0) return QEL_OK;
  if (!ManIsCallable(function)) return kNotCallable;
  FunctionAt<ManClientCallbackFn>(function)(context, eventType, eventCount);
  return QEL_OK;
}

QelStatus ManCallFunction(std::uint64_t function, std::uint32_t value, const void* input, std::uint32_t inputSize,
                          void* output, std::uint32_t outputSize, std::uint64_t argument) {
  // A missing function gets the module bits alone as its status.
  if (function == 0) return kManager;
  if (!ManIsCallable(function)) return kNotCallable;
  return Manager(FunctionAt<ManClientFunctionFn>(function)(value, input, inputSize, output, outputSize, argument));
}

QelStatus ManCallFunctionEx(std::uint32_t server, std::uint64_t function, std::uint64_t context,
                            std::uint32_t eventType, const QelEventDescriptor* descriptor,
                            const std::uint32_t* firstArray, const void* data) {
  // Arguments are checked before the address is checked for callability, and each missing piece
  // has its own status.
  if (function == 0) return 0x3000136;
  if (descriptor == nullptr) return 0x3000436;
  if (descriptor->count != 0 && firstArray == nullptr) return 0x3000536;
  if (descriptor->words[8] != 0 && data == nullptr) return 0x3000636;
  if (!ManIsCallable(function)) return kNotCallable;
  const auto call = FunctionAt<ManEventFunctionFn>(function);
  // The event-information objects name the server the request was delivered to.
  QelHandle serverHandle{};
  serverHandle.server = server;
  serverHandle.tag = kQelTagServer;
  // With flag 0 and a nonempty array, the function runs once per array entry, using that entry as
  // the event type. It stops at the first failing status: with count 3 and a failure on the second
  // call, the third never runs.
  if (descriptor->flag == 0 && descriptor->count != 0) {
    for (std::uint32_t entry = 0; entry < descriptor->count; ++entry) {
      const QelStatus status = CallWithEventInfo(serverHandle, call, context, firstArray[entry], descriptor, data);
      if (status != QEL_OK) return status;
    }
    return QEL_OK;
  }
  // Otherwise the function runs once with event type 0.
  return CallWithEventInfo(serverHandle, call, context, 0, descriptor, data);
}

QelStatus GetInstallationDirectory(char* text, std::uint32_t size) {
  // A zero size is refused before the text pointer is looked at.
  if (size == 0) return 0x3000232;
  if (text == nullptr) return 0x3000132;
  char value[1024] = {};
  const std::uint32_t length = plat::get_environment_variable(kDriverDirVariable, value, sizeof value);
  // A length of 0, or one that does not fit the 1024-byte buffer, counts as not found and is
  // logged.
  if (length == 0 || length >= sizeof value) {
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "%s, GetInstallationDirectory(), Could not get Environment Variable '%s' ", kBoardLibraryLabel,
              kDriverDirVariable);
    return 0x3000032;
  }
  // At most size - 1 characters are copied and the last byte is always set to '\0'. For example,
  // size 256 and a 300-character directory keep 255 characters.
  std::strncpy(text, value, size - 1);
  text[size - 1] = '\0';
  return QEL_OK;
}

void ManLogMessage(std::uint32_t level, const char* text, const char* file, std::int32_t line) {
  // The client's text is passed as an argument to "%s", so any '%' in it is printed rather than
  // read as a format.
  LogPutLog(level, file, line, "%s", text);
}
