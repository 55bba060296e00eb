// A process that uses the memory library as its binders do (loaded by name,
// entries by name), driven line by line on its standard input:
//   alloc <text>        a message holding the text -> "ref <reference>"
//   read <reference>    takes the message over -> "text <text>" or "none"
//   free <reference>    -> "freed 0|1"
//   drop <reference>    frees the message without taking it over first -> "dropped 0|1"
//   status              -> "blocks <messages in use>"
//   contig <size>       a contiguous buffer -> "contig <physical>"
//   lock <size>         locks a buffer of its own -> "lock <first bus address> <entries>"
//   bytes <n>           first n bytes of the last buffer -> "bytes <hex>"
//   pages <count>       physical pages -> "pages <granted> <first page number>"
//   churn <ms>          allocates and frees messages of many sizes in a tight
//                       loop on several threads for that long, then frees
//                       what they hold
//                       -> "churned <allocated> <refused>"
//   churn-until-line    the same, saying "churning" once its threads run,
//                       until the next line on its input
//   fill <size>         messages of the size until one is refused, then frees
//                       them -> "filled <count>"
//   hold <n> <size>     n messages of the size, each filled with a pattern of
//                       its own, kept -> "held <messages allocated>"
//   check               whether the held messages are still as written and
//                       this process's (each freed), and whether as many new
//                       ones land on none of them -> "checked <messages found wrong>"
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/support/qelmem_entries.h"
#include "platform/win/loader/library.h"
#include "platform/win/processes/process.h"

using namespace qelmem;

namespace {

plat::ModuleHandle module;

template <typename Entry>
Entry entry(const char* name) {
  return reinterpret_cast<Entry>(plat::get_proc_address(module, name));
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

struct Churned {
  std::uint64_t allocated = 0;
  std::uint64_t refused = 0;
};

// One thread's messages, allocated and freed at random until `stop`. A
// message whose free was refused (the pool found broken again while it was
// being freed) is still ours: it is kept, to be freed again.
void churn_messages(const std::atomic<bool>& stop, std::uint32_t seed, Churned& churned) {
  const auto alloc = entry<QelMemAllocMsgFn>("QelMemAllocMsg");
  const auto free_msg = entry<QelMemFreeMsgFn>("QelMemFreeMsg");
  std::minstd_rand random(seed);
  std::vector<void*> held;
  while (!stop.load()) {
    if (held.size() < 16 && random() % 2 == 0) {
      // Mostly small messages, some of every order up to 128 KiB.
      const std::uint32_t size = 1 + random() % (random() % 8 == 0 ? 100000 : 2000);
      void* message = nullptr;
      std::uint64_t reference = 0;
      if (alloc(size, &message, &reference)) {
        held.push_back(message);
        ++churned.allocated;
      } else {
        ++churned.refused;
      }
    } else if (!held.empty()) {
      const std::size_t at = random() % held.size();
      if (free_msg(held[at])) held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  for (void* message : held) free_msg(message);
}

// Several threads at once, so that the process holds the pool's lock most
// of the time: a kill then finds it in the middle of its work. They stop
// once `wait_for_end` returns.
template <typename WaitForEnd>
std::string churn(WaitForEnd wait_for_end) {
  std::atomic<bool> stop{false};
  std::array<Churned, 4> counts{};
  std::vector<std::thread> threads;
  const auto seed = static_cast<std::uint32_t>(plat::current_process().pid) * 4;
  for (std::uint32_t i = 0; i < counts.size(); ++i)
    threads.emplace_back(churn_messages, std::cref(stop), seed + i, std::ref(counts[i]));
  wait_for_end();
  stop = true;
  Churned total;
  for (std::uint32_t i = 0; i < counts.size(); ++i) {
    threads[i].join();
    total.allocated += counts[i].allocated;
    total.refused += counts[i].refused;
  }
  return "churned " + std::to_string(total.allocated) + " " + std::to_string(total.refused);
}

std::string fill(std::uint32_t size) {
  std::vector<void*> held;
  void* message = nullptr;
  std::uint64_t reference = 0;
  while (entry<QelMemAllocMsgFn>("QelMemAllocMsg")(size, &message, &reference)) held.push_back(message);
  for (void* m : held) entry<QelMemFreeMsgFn>("QelMemFreeMsg")(m);
  return "filled " + std::to_string(held.size());
}

// Messages this process holds, each with the byte its pattern starts at.
struct Held {
  std::vector<std::pair<unsigned char*, std::uint32_t>> messages;
  std::uint32_t size = 0;
} held;

void fill_pattern(unsigned char* message, std::uint32_t size, std::uint32_t seed) {
  for (std::uint32_t i = 0; i < size; ++i) message[i] = static_cast<unsigned char>(seed * 31 + i);
}

bool pattern_kept(const unsigned char* message, std::uint32_t size, std::uint32_t seed) {
  for (std::uint32_t i = 0; i < size; ++i)
    if (message[i] != static_cast<unsigned char>(seed * 31 + i)) return false;
  return true;
}

std::string hold(std::uint32_t count, std::uint32_t size) {
  held.size = size;
  for (std::uint32_t i = 0; i < count; ++i) {
    void* message = nullptr;
    std::uint64_t reference = 0;
    if (!entry<QelMemAllocMsgFn>("QelMemAllocMsg")(size, &message, &reference)) break;
    auto* bytes = static_cast<unsigned char*>(message);
    fill_pattern(bytes, size, i);
    held.messages.emplace_back(bytes, i);
  }
  return "held " + std::to_string(held.messages.size());
}

// A message of ours taken by another process is no longer ours to free, and
// one freed behind our back is written over or given again.
std::string check() {
  std::uint32_t wrong = 0;
  std::vector<void*> fresh;
  for (std::size_t i = 0; i < held.messages.size(); ++i) {
    void* message = nullptr;
    std::uint64_t reference = 0;
    if (entry<QelMemAllocMsgFn>("QelMemAllocMsg")(held.size, &message, &reference)) fresh.push_back(message);
  }
  for (const auto& [message, seed] : held.messages) {
    const bool given_again = std::find(fresh.begin(), fresh.end(), message) != fresh.end();
    const bool kept = pattern_kept(message, held.size, seed) &&
                      entry<QelMemGetMsgSizeFn>("QelMemGetMsgSize")(message) == held.size;
    if (given_again || !kept || !entry<QelMemFreeMsgFn>("QelMemFreeMsg")(message)) ++wrong;
  }
  for (void* message : fresh) entry<QelMemFreeMsgFn>("QelMemFreeMsg")(message);
  held.messages.clear();
  return "checked " + std::to_string(wrong);
}

}  // namespace

int main() {
  module = plat::load_library("QelMem.dll");
  if (module == nullptr) return 1;
  unsigned char* last = nullptr;
  std::vector<unsigned char> own(3 * 4096);
  say("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "alloc") {
      std::string text;
      std::getline(in >> std::ws, text);
      void* message = nullptr;
      std::uint64_t reference = 0;
      if (!entry<QelMemAllocMsgFn>("QelMemAllocMsg")(static_cast<std::uint32_t>(text.size() + 1), &message, &reference)) {
        say("ref 0");
        continue;
      }
      std::memcpy(message, text.c_str(), text.size() + 1);
      say("ref " + std::to_string(reference));
    } else if (command == "read") {
      std::uint64_t reference = 0;
      in >> reference;
      auto* text = static_cast<const char*>(entry<QelMemMapKernelToUserFn>("QelMemMapKernelToUser")(reference));
      say(text ? std::string("text ") + text : "none");
    } else if (command == "free") {
      std::uint64_t reference = 0;
      in >> reference;
      void* message = entry<QelMemMapKernelToUserFn>("QelMemMapKernelToUser")(reference);
      say("freed " + std::to_string(message ? entry<QelMemFreeMsgFn>("QelMemFreeMsg")(message) : 0));
    } else if (command == "drop") {
      std::uint64_t reference = 0, user = 0, size = 0, base = 0;
      in >> reference;
      entry<QelMemMapPoolFn>("QelMemMapPool")(&user, &size, &base, 0);
      void* message = reinterpret_cast<void*>(user + (reference - base));
      say("dropped " + std::to_string(entry<QelMemFreeMsgFn>("QelMemFreeMsg")(message)));
    } else if (command == "status") {
      QelMemStatus status{};
      entry<QelMemGetMsgMemStatusFn>("QelMemGetMsgMemStatus")(&status);
      say("blocks " + std::to_string(status.blocks_in_use));
    } else if (command == "contig") {
      std::uint32_t size = 0;
      in >> size;
      std::uint64_t user = 0, physical = 0;
      if (!entry<QelMemAllocBufferFn>("QelMemAllocBuffer")(size, &user, &physical)) physical = 0;
      last = reinterpret_cast<unsigned char*>(user);
      say("contig " + std::to_string(physical));
    } else if (command == "lock") {
      std::uint32_t size = 0;
      in >> size;
      QelMemSgList* list = nullptr;
      if (size > own.size() - 100 ||
          !entry<QelMemLockSGBufferFn>("QelMemLockSGBuffer")(7, own.data() + 100, size, 0, 0, &list)) {
        say("lock 0 0");
        continue;
      }
      last = own.data() + 100;
      say("lock " + std::to_string(list->entries[0].physical_address) + " " + std::to_string(list->entry_count));
    } else if (command == "bytes") {
      std::size_t n = 0;
      in >> n;
      std::string hex;
      char piece[4];
      for (std::size_t i = 0; last != nullptr && i < n; ++i) {
        std::snprintf(piece, sizeof piece, "%02x", last[i]);
        hex += piece;
      }
      say("bytes " + hex);
    } else if (command == "pages") {
      std::uint64_t count = 0, granted = 0, first = 0;
      in >> count;
      QelMemPhysHandle memory = 0;
      if (entry<QelMemAllocPhysMemoryFn>("QelMemAllocPhysMemory")(count, 0, 0, 0, &granted, &memory))
        entry<QelMemGetPhysMemoryFn>("QelMemGetPhysMemory")(memory, &first, 1, 0);
      say("pages " + std::to_string(granted) + " " + std::to_string(first));
    } else if (command == "churn") {
      unsigned milliseconds = 0;
      in >> milliseconds;
      say(churn([milliseconds] { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }));
    } else if (command == "churn-until-line") {
      say(churn([&line] {
        say("churning");
        std::getline(std::cin, line);
      }));
    } else if (command == "fill") {
      std::uint32_t size = 0;
      in >> size;
      say(fill(size));
    } else if (command == "hold") {
      std::uint32_t count = 0, size = 0;
      in >> count >> size;
      say(hold(count, size));
    } else if (command == "check") {
      say(check());
    } else if (command == "exit") {
      break;
    }
  }
  return 0;
}
