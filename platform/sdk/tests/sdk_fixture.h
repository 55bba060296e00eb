// A fresh machine for the SDK's tests: the test module in its system directory
// and configured as the SDK's module, and client helper processes.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include <atomic>
#include <thread>

#include "platform/sdk/qelapi.h"
#include "platform/sdk/sdk_internal.h"
#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/objects/account_sections.h"
#include "platform/win/registry/registry.h"

namespace qelapi::testing {

class SdkMachine {
 public:
  // Without the module, the system directory is left to a kernel host.
  explicit SdkMachine(bool with_module = true) {
    if (!with_module) return;
    ::mkdir(machine_.path("system").c_str(), 0755);
    std::string module = plat::testing::sibling_program("TestVkm.VKM");
    ::symlink(module.c_str(), machine_.path("system/TestVkm.VKM").c_str());
    configure("TestVkm.VKM");
  }
  // The SDK's module from then on; none when null.
  static void configure(const char* module) {
    plat::RegistryKey* key = nullptr;
    if (plat::reg_create_key(plat::RegistryRoot::kLocalMachine, kModulesKey, &key) != 0) return;
    if (module != nullptr)
      plat::reg_set_value(key, "Test", plat::kRegSz, module, static_cast<std::uint32_t>(std::strlen(module) + 1));
    else
      plat::reg_delete_value(key, "Test");
    plat::reg_close_key(key);
  }
  const plat::testing::ScopedMachine& machine() const { return machine_; }
  // Waits until the test module's blocking handler runs.
  bool handler_blocked() const { return file_made("blocked"); }
  // Waits until a process made the file of the machine's folder.
  bool file_made(const std::string& name) const {
    for (int i = 0; i < 2000; ++i) {
      if (::access(machine_.path(name).c_str(), F_OK) == 0) return true;
      ::usleep(5000);
    }
    return false;
  }

 private:
  plat::testing::ScopedMachine machine_;
};

// A client helper; ask() sends a command and answers what follows the reply's first word.
class Client {
 public:
  // A client of the test's account, or of the account `user` names.
  explicit Client(const char* user = nullptr)
      : process_(std::make_unique<plat::testing::ChildProcess>(
            "plat-helper-sdk", user == nullptr ? std::vector<std::string>{} : std::vector<std::string>{"as", user})) {
    ready_ = process_->wait_for_line("ready");
  }
  bool ready() const { return ready_; }
  std::string ask(const std::string& command) {
    process_->write_line(command);
    return rest(process_->read_line());
  }
  void send(const std::string& command) { process_->write_line(command); }
  std::string reply(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return rest(process_->read_line(timeout));
  }
  plat::testing::ChildProcess& process() { return *process_; }

 private:
  static std::string rest(const std::string& line) {
    auto space = line.find(' ');
    return space == std::string::npos ? line : line.substr(space + 1);
  }
  std::unique_ptr<plat::testing::ChildProcess> process_;
  bool ready_ = false;
};

// The inboxes of the account's SDK tables, as a process of the account sees
// them (mapped once a process of the SDK made the tables): how far each was
// written and read, words of the ring counted modulo its size.
class AccountInboxes {
 public:
  AccountInboxes()
      : tables_(static_cast<sdk::SharedTables*>(
            plat::map_account_section(sdk::kSectionName, sizeof(sdk::SharedTables)))) {}
  ~AccountInboxes() {
    if (tables_ != nullptr) plat::unmap_account_section(tables_);
  }
  AccountInboxes(const AccountInboxes&) = delete;
  AccountInboxes& operator=(const AccountInboxes&) = delete;

  // Where the inbox of process `pid` was last written; -1 when it has none.
  std::int64_t written(pid_t pid) const {
    const sdk::Inbox* inbox = of(pid);
    return inbox == nullptr ? -1 : std::atomic_ref(const_cast<std::uint32_t&>(inbox->write)).load();
  }
  // Waits until `count` more messages than at `from` were put into the inbox
  // of process `pid`, and its reader took them all.
  bool wait_taken(pid_t pid, std::int64_t from, std::uint32_t count) const {
    for (int i = 0; i < 2000; ++i) {
      if (const sdk::Inbox* inbox = of(pid)) {
        const std::uint32_t write = std::atomic_ref(const_cast<std::uint32_t&>(inbox->write)).load();
        const std::uint32_t read = std::atomic_ref(const_cast<std::uint32_t&>(inbox->read)).load();
        if (from >= 0 && (write + sdk::kInboxSlots - static_cast<std::uint32_t>(from)) % sdk::kInboxSlots == count &&
            read == write)
          return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Waits until the inbox of process `pid` was written past `from`.
  bool wait_written(pid_t pid, std::int64_t from) const {
    for (int i = 0; i < 2000 && written(pid) == from; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return written(pid) != from;
  }

 private:
  const sdk::Inbox* of(pid_t pid) const {
    if (tables_ == nullptr) return nullptr;
    for (const sdk::Inbox& inbox : tables_->inboxes)
      if (inbox.in_use && inbox.owner.pid == pid) return &inbox;
    return nullptr;
  }
  sdk::SharedTables* tables_;
};

}  // namespace qelapi::testing
