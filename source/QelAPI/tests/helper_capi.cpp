// A process whose server answers a test command range with scripted statuses,
// and whose client stubs' exchange sends to it; the SDK's library is loaded,
// so the API lock is the SDK's. Driven line by line:
//   script <status> ...        what the server answers, one per request; the last repeats -> "script"
//   call <busy retry 0|1> <time-out ms>   one exchange of command 9500
//                              -> "call <status> <requests> <word read back> <words the server saw...>"
//   served <ms> <time-out ms>  one exchange of command 9501, served by the handler protocol with an
//                              operation that sleeps <ms> with the API lock given back
//                              -> "served <status> <word read back>"
//   events                     the event pool still gives an event      -> "events <status>"
//   hold <ms> <after ms>       a thread takes the API lock after a pause and holds it -> "hold"
//   counts                     what the exchange takes from shared stores
//                              -> "counts <transactions in use> <events in the pool> <pool blocks in use>"
// A script status "none" leaves the request unanswered.
//   create                     QelBufferNew against the scripted range 9000-9001, which answers a
//                              made-up buffer handle  -> "create <status> <handle given 0|1> <its server word>"
//   free                       QelBufferFree of the last handle created  -> "free <status> <handle still usable 0|1>"
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/user/tests/helper_support.h"
#include "source/QelAPI/tests/sdk_host_start.h"
#include "firmware/win32/QelMemBinding.h"
#include "platform/support/qelmem_entries.h"
#include "platform/win/loader/library.h"
#include "qellib/QelLog.h"
#include "source/QelAPI/capi/QelCapiBuf.h"
#include "source/QelAPI/capi/QelCapiExchange.h"
#include "source/QelAPI/QelServe.h"
#include "source/QelHost/QelHostInternal.h"

namespace {

constexpr std::uint32_t kCommand = 9500;
constexpr std::uint32_t kServedCommand = 9501;

std::vector<QelStatus> g_script{QEL_OK};
std::size_t g_requests = 0;
std::vector<std::uint32_t> g_words;

constexpr QelStatus kNoAnswer = 0xFFFFFFFF;

QelStatus Scripted(QelMessageHeader* request) {
  const QelStatus status = g_script[std::min(g_requests, g_script.size() - 1)];
  ++g_requests;
  std::uint32_t word = 0;
  std::memcpy(&word, request + 1, sizeof word);
  g_words.push_back(word);
  if (status == kNoAnswer) return QEL_OK;
  QelMessageHeader* answer = nullptr;
  if (const QelStatus allocated = QelManAllocAnswer(request, sizeof(QelMessageHeader) + 4, &answer);
      allocated != QEL_OK)
    return allocated;
  const std::uint32_t reply = word + 1;
  std::memcpy(answer + 1, &reply, sizeof reply);
  answer->command = status;
  return QelManSendAnswer(answer);
}

// 9501: the request's word is how long the operation sleeps; it answers the word + 1.
QelStatus Served(QelMessageHeader* request) {
  std::uint32_t word = 0;
  std::memcpy(&word, request + 1, sizeof word);
  return QelServeRequest(request, 4, [word](std::span<std::uint8_t> room) {
    std::this_thread::sleep_for(std::chrono::milliseconds(word));
    const std::uint32_t reply = word + 1;
    std::memcpy(room.data(), &reply, sizeof reply);
    return QEL_OK;
  });
}

// 9000 and 9001 of a test server: the scripted status, and a buffer handle.
QelStatus ScriptedBuffer(QelMessageHeader* request) {
  const QelStatus status = g_script[std::min(g_requests, g_script.size() - 1)];
  ++g_requests;
  QelMessageHeader* answer = nullptr;
  if (const QelStatus allocated = QelManAllocAnswer(request, sizeof(QelMessageHeader) + sizeof(QelHandle), &answer);
      allocated != QEL_OK)
    return allocated;
  QelHandle handle{};
  handle.server = 0x12345678;
  handle.record = 1;
  handle.tag = kQelTagBuffer;
  std::memcpy(answer + 1, &handle, sizeof handle);
  answer->command = status;
  return QelManSendAnswer(answer);
}

QelHandle* g_created = nullptr;

std::string Create() {
  g_requests = 0;
  const QelStatus status = QelBufferNew(HostGetLocalServerHandle(), 8, 8, 0x01010800, 0, &g_created);
  return "create " + std::to_string(status) + " " + std::to_string(g_created != nullptr ? 1 : 0) + " " +
         std::to_string(g_created != nullptr ? g_created->server : 0);
}

std::string Free() {
  g_requests = 0;
  const QelStatus status = QelBufferFree(g_created);
  // A failed free leaves the client block as it was.
  const bool usable = status != QEL_OK && g_created->tag == kQelTagBuffer;
  if (status == QEL_OK) g_created = nullptr;
  return "free " + std::to_string(status) + " " + std::to_string(usable ? 1 : 0);
}

void FillWord(const void* context, QelMessageHeader* request) {
  std::memcpy(request + 1, context, sizeof(std::uint32_t));
}

QelStatus ReadWord(void* context, const QelMessageHeader* answer) {
  std::memcpy(context, answer + 1, sizeof(std::uint32_t));
  return QEL_OK;
}

std::string Call(std::istringstream& in) {
  const bool busyRetry = helper::Number(in) != 0;
  const std::uint32_t timeout = helper::Number(in);
  g_requests = 0;
  g_words.clear();
  const std::uint32_t sent = 41;
  std::uint32_t received = 0;
  const QelCapiCall call{HostGetLocalAddress(), kCommand, sizeof(QelMessageHeader) + 4, busyRetry, timeout,
                         FillWord, &sent, ReadWord, &received};
  const QelStatus status = QelCapiExchange(call);
  std::string line = "call " + std::to_string(status) + " " + std::to_string(g_requests) + " " +
                     std::to_string(received);
  for (std::uint32_t word : g_words) line += " " + std::to_string(word);
  return line;
}

std::string ServedCall(std::istringstream& in) {
  const std::uint32_t sleepMs = helper::Number(in), timeout = helper::Number(in);
  std::uint32_t received = 0;
  const QelCapiCall call{HostGetLocalAddress(), kServedCommand, sizeof(QelMessageHeader) + 4, false, timeout,
                         FillWord, &sleepMs, ReadWord, &received};
  const QelStatus status = QelCapiExchange(call);
  return "served " + std::to_string(status) + " " + std::to_string(received);
}

std::string Events() {
  if (!ApiLock()) return "events nolock";
  plat::Handle event = plat::kNullHandle;
  const QelStatus status = QelManGetEvent(&event);
  if (status == QEL_OK) QelManReleaseEvent(event);
  ApiUnlock();
  return "events " + std::to_string(status);
}

std::thread g_holder;

std::string Hold(std::istringstream& in) {
  const std::uint32_t holdMs = helper::Number(in), afterMs = helper::Number(in);
  if (g_holder.joinable()) g_holder.join();
  g_holder = std::thread([=] {
    std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
    if (!ApiLock()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    ApiUnlock();
  });
  return "hold";
}

std::string Counts() {
  if (g_holder.joinable()) g_holder.join();
  if (!ApiLock()) return "counts nolock";
  std::uint32_t transactions = 0;
  for (const HostTransaction& transaction : HostGetSharedTables()->transactions) transactions += transaction.inUse != 0;
  std::vector<plat::Handle> events;
  for (plat::Handle event = plat::kNullHandle; QelManGetEvent(&event) == QEL_OK;) events.push_back(event);
  for (plat::Handle event : events) QelManReleaseEvent(event);
  ApiUnlock();
  qelmem::QelMemStatus pool{};
  reinterpret_cast<qelmem::QelMemGetMsgMemStatusFn>(
      plat::get_proc_address(plat::find_loaded_library("QelMem.dll"), "QelMemGetMsgMemStatus"))(&pool);
  return "counts " + std::to_string(transactions) + " " + std::to_string(events.size()) + " " +
         std::to_string(pool.blocks_in_use);
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "script") {
    g_script.clear();
    std::string word;
    while (in >> word)
      g_script.push_back(word == "none" ? kNoAnswer : static_cast<QelStatus>(std::stoul(word, nullptr, 0)));
    if (g_script.empty()) g_script.push_back(QEL_OK);
    return "script";
  }
  if (command == "call") return Call(in);
  if (command == "served") return ServedCall(in);
  if (command == "events") return Events();
  if (command == "create") return Create();
  if (command == "free") return Free();
  if (command == "hold") return Hold(in);
  if (command == "counts") return Counts();
  return "unknown " + command;
}

}  // namespace

int main() {
  if (!StartAsSdkHost()) return 1;
  static const QelFuncHandler table[2] = {Scripted, Served};
  HostFuncHandler* token = nullptr;
  if (QelManNewFuncHandler(kCommand, kServedCommand, table, &token) != QEL_OK) return 1;
  static const QelFuncHandler buffers[2] = {ScriptedBuffer, ScriptedBuffer};
  HostFuncHandler* buffersToken = nullptr;
  if (QelManNewFuncHandler(9000, 9001, buffers, &buffersToken) != QEL_OK) return 1;
  return helper::Serve(Run);
}
