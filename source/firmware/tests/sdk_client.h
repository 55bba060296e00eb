// What the helper processes on the road of the SDK's users share: "QelApi.dll"
// loaded by name and its entries bound by name, a request to a board's server
// with its answer as one line, and the server driver built into a helper,
// published through the SDK as the device-control module publishes it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "driver/user/tests/helper_support.h"
#include "firmware/win32/QelManagerInterface.h"
#include "firmware/win32/QuilletShared.h"
#include "platform/sdk/qelapi.h"
#include "platform/support/qelmem_entries.h"
#include "platform/win/loader/library.h"
#include "source/QelAPI/QelApi.h"
#include "source/firmware/HostFirmware.h"

namespace sdk_client {

inline plat::ModuleHandle& Library() {
  static plat::ModuleHandle library = nullptr;
  return library;
}

// False when the SDK's library is not there.
inline bool Load() {
  Library() = plat::load_library(qelapi::kLibraryName);
  return Library() != nullptr;
}

template <typename Fn>
Fn Sdk(const char* name) {
  return reinterpret_cast<Fn>(plat::get_proc_address(Library(), name));
}

// Sends an allocated request and waits for its answer:
// "<send status> <answer status> <answer payload hex>", or "<send status> - -".
inline std::string Exchange(void* request, std::uint32_t timeoutMs) {
  using namespace qelapi;
  void* answer = nullptr;
  const std::uint32_t status = Sdk<QelManSendRequestFn>("QelManSendRequest")(request, timeoutMs, &answer);
  if (status != kSdkOk) return std::to_string(status) + " - -";
  const auto* h = static_cast<const QelSdkMessageHeader*>(answer);
  const std::string reply = std::to_string(h->command) + " " +
                            helper::Hex(static_cast<const std::uint8_t*>(answer) + sizeof *h, h->size - sizeof *h);
  Sdk<QelManFreeMessageFn>("QelManFreeMessage")(answer);
  return "0 " + reply;
}

// A request to board `board`'s server whose payload from offset 36 is `hex`.
inline std::string Send(std::uint32_t board, std::uint32_t command, const std::string& hex,
                        std::uint32_t timeoutMs = 30000) {
  using namespace qelapi;
  QelServerHandle server{};
  const std::string name = kBoardServerPrefix + std::to_string(board + 1);
  std::uint32_t status = Sdk<QelManGetServerByNameFn>("QelManGetServerByName")(name.c_str(), &server);
  const std::vector<std::uint8_t> payload = helper::Bytes(hex);
  void* request = nullptr;
  const auto size = static_cast<std::uint32_t>(std::max(payload.size(), sizeof server));
  if (status == kSdkOk) status = Sdk<QelManAllocRequestFn>("QelManAllocRequest")(&server, command, size, &request);
  if (status != kSdkOk) return std::to_string(status) + " - -";
  std::memcpy(static_cast<std::uint8_t*>(request) + sizeof(QelSdkMessageHeader), payload.data(), payload.size());
  return Exchange(request, timeoutMs);
}

// The contiguous blocks of the memory library this process holds:
// "blocks <n>", "blocks -" when the library is not loaded here.
inline std::string BlocksLine() {
  plat::ModuleHandle memory = plat::find_loaded_library(qelmem::kLibraryName);
  auto status = memory != nullptr ? reinterpret_cast<qelmem::QelMemGetBufferMemStatusFn>(
                                        plat::get_proc_address(memory, "QelMemGetBufferMemStatus"))
                                  : nullptr;
  qelmem::QelMemStatus out{};
  if (status == nullptr || status(&out) == 0) return "blocks -";
  return "blocks " + std::to_string(out.blocks_in_use);
}

// The lines every client helper answers alike, driving the SDK it loaded:
//   open | close               the SDK                                   -> "open <s>" | "close <s>"
//   send <board> <cmd> <hex>   a request; hex is the payload from offset 36
//                                                       -> "answer <send status> <status> <payload hex>"
//   closeinstance              the server driver's instance closed under the module (slot 16)
//                                                                         -> "closeinstance <s>"
// False when `command` is none of them.
inline bool ClientLine(const std::string& command, std::istringstream& in, std::string* reply) {
  using namespace qelapi;
  if (command == "open") *reply = "open " + std::to_string(Sdk<QelManOpenFn>("QelManOpen")());
  else if (command == "close") *reply = "close " + std::to_string(Sdk<QelManCloseFn>("QelManClose")());
  else if (command == "send") {
    const std::uint32_t board = helper::Number(in), id = helper::Number(in);
    std::string hex;
    in >> hex;
    *reply = "answer " + Send(board, id, hex);
  } else if (command == "closeinstance") {
    plat::ModuleHandle driver = plat::find_loaded_library("Quillet.DLL");
    auto get = driver != nullptr
                   ? reinterpret_cast<GetManagerInterfaceFn>(plat::get_proc_address(driver, "GetManagerInterface"))
                   : nullptr;
    *reply = get == nullptr ? "closeinstance nodriver"
                            : "closeinstance " + std::to_string(ManagerSlotAs<ManCloseInstanceFn>(*get(), kManCloseInstance)());
  } else {
    return false;
  }
  return true;
}

// ---- The server driver built into the helper ----------------------------------------
inline QelManagerInterface*& Face() {
  static QelManagerInterface* face = nullptr;
  return face;
}

template <typename Fn>
Fn Slot(QelManagerSlot which) {
  return ManagerSlotAs<Fn>(*Face(), which);
}

// Called under the SDK's lock. Once the instance's close has torn its host
// entries down (under the same lock) a message is not delivered but refused,
// and the SDK answers it, as the device-control module refuses a board it
// withdrew.
inline std::uint32_t Relay(void* message) {
  if (!HostInstanceIsOpen()) return qelapi::kSdkNotAvailable;
  return Slot<ManDeliverMessageFn>(kManDeliverMessage)(message);
}

inline std::uint32_t SendOut(void* message) {
  using namespace qelapi;
  if (!Sdk<QelManLockFn>("QelManLock")()) return 107;
  Sdk<QelManSendAnswerFn>("QelManSendAnswer")(message);
  Sdk<QelManUnlockFn>("QelManUnlock")();
  return 0;
}

// Opens the instance in server mode and publishes one server per board, as
// the device-control module does (on another port and under other names when
// asked, so that a second such process serves beside the first).
inline std::uint32_t Host(std::uint32_t port = qelapi::kModulePort,
                          const std::string& prefix = qelapi::kBoardServerPrefix) {
  using namespace qelapi;
  QuilletGetSharedData();
  Face() = &QuilletManagerInterface();
  FillManagerInterface(*Face());
  QelApiInstallDispatch();
  Slot<ManSetAnswerCallbackFn>(kManSetAnswerCallback)(SendOut);
  std::uint32_t status = Slot<ManInitInstanceFn>(kManInitInstance)(1);
  if (status != 0 || !Sdk<QelManLockFn>("QelManLock")()) return status != 0 ? status : 107;
  std::uint32_t address = 0, boards = 0;
  status = Sdk<QelManInstallPortServerFn>("QelManInstallPortServer")(62, Relay, 0);
  if (status == 0) status = Sdk<QelManNewPortFn>("QelManNewPort")(port, 62);
  if (status == 0) status = Sdk<QelManGetPortAddressFn>("QelManGetPortAddress")(port, &address);
  if (status == 0) {
    Slot<ManSetServerAddressFn>(kManSetServerAddress)(address);
    Slot<ManGetNBoardsFn>(kManGetNBoards)(&boards);
  }
  for (std::uint32_t board = 0; status == 0 && board < boards; ++board)
    status = Sdk<QelManAddServerToDatabaseFn>("QelManAddServerToDatabase")(
        (prefix + std::to_string(board + 1)).c_str(),
        (address & 0xFFFFFF) | ((board + 1) << 8) | 0x1000000);
  Sdk<QelManUnlockFn>("QelManUnlock")();
  return status;
}

}  // namespace sdk_client
