// The road of the SDK's users for the server driver's tests: a fresh machine
// with a "Full" and a "Dual" board, the driver directory, the SDK configured
// to load the device-control module "Ormel.VKM", and helper processes that
// use the SDK (quillet-helper-road).
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/user/tests/helper_support.h"
#include "platform/sdk/qelapi.h"
#include "platform/support/machine_log.h"
#include "platform/testing/child_process.h"
#include "platform/testing/kernel_host.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/registry/registry.h"

namespace road_test {

using namespace std::chrono_literals;
using plat::testing::ChildProcess;

inline std::string AskLine(ChildProcess& process, const std::string& line) {
  process.write_line(line);
  return process.read_line(60s);
}

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::testing::make_driver_directory(machine_);
    ConfigureModule("Ormel.VKM");
    host_ = std::make_unique<plat::testing::KernelHostProcess>(std::vector<std::string>{"FolvantX4Full", "FolvantX4Dual"});
    ASSERT_TRUE(host_->ready());
  }

  void TearDown() override {
    processes_.clear();
    if (host_) {
      EXPECT_EQ(host_->stop(), 0);
    }
    ::unsetenv("YATFOLVA4XDIR");
  }

  static void ConfigureModule(const char* file) {
    plat::RegistryKey* key = nullptr;
    ASSERT_EQ(plat::reg_create_key(plat::RegistryRoot::kLocalMachine, qelapi::kModulesKey, &key), 0u);
    plat::reg_set_value(key, "Tramond-CL_RZ6", plat::kRegSz, file, static_cast<std::uint32_t>(std::strlen(file) + 1));
    plat::reg_close_key(key);
  }

  // A helper process (the first reply is awaited).
  ChildProcess& Start(const std::string& program = "quillet-helper-road", const std::vector<std::string>& arguments = {}) {
    processes_.push_back(std::make_unique<ChildProcess>(program, arguments));
    EXPECT_EQ(processes_.back()->read_line(60s), "ready");
    return *processes_.back();
  }

  static std::string Ask(ChildProcess& process, const std::string& line) { return AskLine(process, line); }

  static bool Logged(const std::string& text) {
    return plat::support::read_machine_log().find(text) != std::string::npos;
  }

  static bool LogShows(const std::vector<std::string>& texts) { return plat::testing::machine_log_shows(texts, 30s); }

  // A copy of a helper program in a folder of its own, beside every library
  // of the build but `absent`, which is also taken out of the system
  // directory; `replacement` (a library of the build), when given, takes the
  // absent one's name in both places.
  std::string Isolated(const std::string& program, const std::string& absent, const std::string& replacement = "") {
    namespace fs = std::filesystem;
    const fs::path build = fs::path(plat::testing::sibling_program(program)).parent_path();
    const fs::path folder = machine_.path("isolated");
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(build)) {
      const std::string name = entry.path().filename().string();
      if (name == absent || name == program || !entry.is_regular_file()) continue;
      fs::create_symlink(entry.path(), folder / name);
    }
    fs::copy_file(build / program, folder / program);
    fs::remove(machine_.path("system/" + absent));
    if (!replacement.empty()) {
      fs::create_symlink(build / replacement, folder / absent);
      fs::create_symlink(build / replacement, machine_.path("system/" + absent));
    }
    return (folder / program).string();
  }

  plat::testing::ScopedMachine machine_;
  std::unique_ptr<plat::testing::KernelHostProcess> host_;
  std::vector<std::unique_ptr<ChildProcess>> processes_;
};

// A client helper's "answer <send status> <status> <payload hex>" line; the
// status stays 0xFFFFFFFF when the request was not sent or not answered.
struct LineAnswer {
  std::uint32_t status = 0xFFFFFFFF;
  std::string payload;
};

inline LineAnswer ParseAnswer(const std::string& line) {
  std::istringstream in(line);
  std::string word, sent, status;
  LineAnswer answer;
  in >> word >> sent >> status >> answer.payload;
  if (word == "answer" && sent == "0") answer.status = static_cast<std::uint32_t>(std::stoul(status));
  return answer;
}

// The little-endian 32-bit word at byte `byte` of a payload in hex.
inline std::uint32_t HexWordAt(const std::string& hex, std::size_t byte) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | std::stoul(hex.substr(2 * (byte + i), 2), nullptr, 16);
  return value;
}

// Little-endian hex of 32-bit and 64-bit words, for request payloads.
inline std::string Word(std::uint32_t value) {
  std::uint8_t bytes[4];
  std::memcpy(bytes, &value, sizeof bytes);
  return helper::Hex(bytes, sizeof bytes);
}

// Hex of text bytes, `size` of them (zeros after the text).
inline std::string TextField(const std::string& text, std::size_t size) {
  std::string padded = text.substr(0, size);
  padded.resize(size, '\0');
  return helper::Hex(reinterpret_cast<const std::uint8_t*>(padded.data()), padded.size());
}

inline std::string Quad(std::uint64_t value) {
  return Word(static_cast<std::uint32_t>(value)) + Word(static_cast<std::uint32_t>(value >> 32));
}

// Words holding their own byte addresses, as on-board memory's address pattern writes them.
inline std::string AddressWords(std::uint32_t from, std::uint32_t to) {
  std::string hex;
  for (std::uint32_t address = from; address < to; address += 4) hex += Word(address);
  return hex;
}

}  // namespace road_test
