/*
 * Tests the registry layer, which keeps each machine's keys and values in a registry.reg text file
 * in the machine folder. Key wraps a handle so that reg_close_key runs when a scope ends. query
 * first asks for the size with a null buffer, then reads into a buffer of that size. subkey_names
 * and value_names walk the indices until kErrorNoMoreItems. Tests cover the text form of each
 * value type, hand-written files, names that ignore case, sizes reported for short buffers,
 * deletion rules, bad handles, separate machines, concurrent writers, a writer killed mid-way, and
 * names planted in a folder that all accounts may write.
 */
#include "platform/win/registry/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/testing/other_account.h"
#include "platform/win/machine/errors.h"

namespace plat {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ChildProcess;
using testing::ScopedMachine;

struct KeyCloser {
  // Closing through the deleter keeps handles from staying open when an assertion leaves a test
  // early.
  void operator()(RegistryKey* key) const { reg_close_key(key); }
};
using Key = std::unique_ptr<RegistryKey, KeyCloser>;

// A failure is recorded as a test failure, not returned, and a null key comes back then.
Key create_key(const char* path, RegistryRoot root = RegistryRoot::kLocalMachine) {
  RegistryKey* key = nullptr;
  EXPECT_EQ(reg_create_key(root, path, &key), kErrorSuccess) << path;
  return Key(key);
}

Bytes text_bytes(std::string_view text) {
  // The bytes carry no terminating zero; callers put the zero inside the string_view when the
  // value needs one.
  return Bytes(text.begin(), text.end());
}

struct Stored {
  std::uint32_t result;
  std::uint32_t type = 0;
  Bytes data;
};

Stored query(RegistryKey* key, const char* name) {
  std::uint32_t type = 0, size = 0;
  // The first call, with a null data buffer, only learns the size; if it fails, the type and data
  // stay empty.
  Stored stored{reg_query_value(key, name, &type, nullptr, &size), 0, {}};
  if (stored.result != kErrorSuccess) return stored;
  stored.data.resize(size);
  // The second call reads into a buffer of exactly that size and fills in the type.
  stored.result = reg_query_value(key, name, &stored.type, stored.data.data(), &size);
  return stored;
}

std::vector<std::string> subkey_names(RegistryKey* key) {
  std::vector<std::string> names;
  // One byte more than kMaxRegistryName, so the longest allowed name still leaves room for a
  // terminator.
  char name[kMaxRegistryName + 1];
  for (std::uint32_t i = 0;; ++i) {
    // size is reset each round because each call overwrites it with the length it returned.
    std::uint32_t size = sizeof name;
    std::uint32_t result = reg_enum_key(key, i, name, &size);
    if (result == kErrorNoMoreItems) return names;
    EXPECT_EQ(result, kErrorSuccess);
    // On success size is the name's length without the terminator, so the string holds just the
    // name.
    names.emplace_back(name, size);
  }
}

std::vector<std::string> value_names(RegistryKey* key) {
  std::vector<std::string> names;
  char name[256];
  for (std::uint32_t i = 0;; ++i) {
    std::uint32_t size = sizeof name;
    std::uint32_t result = reg_enum_value(key, i, name, &size, nullptr, nullptr, nullptr);
    if (result == kErrorNoMoreItems) return names;
    EXPECT_EQ(result, kErrorSuccess);
    names.emplace_back(name, size);
  }
}

struct TypedCase {
  const char* label;
  std::uint32_t type;
  Bytes data;
  const char* text_form;  // how the value's line reads in the registry file
};

TEST(Registry, TypedValuesRoundTripThroughTheFile) {
  ScopedMachine machine;
  // Count's little-endian bytes 2a,00,00,80 are written as dword:8000002a. A string ending in its
  // zero is written quoted, with backslashes, quotes and a newline (\x0a) escaped. Data that does
  // not fit its type's text form falls back to hex(n), with n the type in hex: an unended string,
  // a two-byte dword, or unknown type 11.
  const std::vector<TypedCase> cases = {
      {"Count", kRegDword, {0x2a, 0, 0, 0x80}, "\"Count\"=dword:8000002a"},
      {"Path", kRegSz, text_bytes(std::string_view("C:\\Qel \"x\"\0", 11)),
       "\"Path\"=\"C:\\\\Qel \\\"x\\\"\""},
      {"Expand", kRegExpandSz, text_bytes(std::string_view("%SystemRoot%\\x\0", 15)),
       "\"Expand\"=expand:\"%SystemRoot%\\\\x\""},
      {"Blob", kRegBinary, {0x00, 0xff, 0x10}, "\"Blob\"=hex:00,ff,10"},
      {"Empty", kRegBinary, {}, "\"Empty\"=hex:"},
      {"List", kRegMultiSz, text_bytes(std::string_view("one\0two\0\0", 9)),
       "\"List\"=multi:\"one\",\"two\""},
      {"Nothing", kRegNone, {1, 2}, "\"Nothing\"=hex(0):01,02"},
      {"Unended", kRegSz, text_bytes("abc"), "\"Unended\"=hex(1):61,62,63"},
      {"Short", kRegDword, {1, 2}, "\"Short\"=hex(4):01,02"},
      {"Lines", kRegSz, text_bytes(std::string_view("a\nb\0", 4)), "\"Lines\"=\"a\\x0ab\""},
      {"Odd", 11, {1, 2, 3, 4, 5, 6, 7, 8}, "\"Odd\"=hex(b):01,02,03,04,05,06,07,08"},
  };
  {
    // The key is closed at the end of this block, before the file is read back.
    Key key = create_key("Software\\Maker");
    for (const auto& c : cases)
      ASSERT_EQ(reg_set_value(key.get(), c.label, c.type, c.data.data(), c.data.size()), kErrorSuccess);
  }
  std::string file = testing::read_file(machine.path("registry.reg"));
  EXPECT_NE(file.find("[HKEY_LOCAL_MACHINE\\Software\\Maker]\n"), std::string::npos) << file;
  // Opened again in lower case to show that the path is matched without case.
  Key key = create_key("software\\maker");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_NE(file.find(std::string(c.text_form) + "\n"), std::string::npos) << file;
    Stored stored = query(key.get(), c.label);
    EXPECT_EQ(stored.result, kErrorSuccess);
    EXPECT_EQ(stored.type, c.type);
    EXPECT_EQ(stored.data, c.data);
  }
}

TEST(Registry, ReadsAHandWrittenFile) {
  ScopedMachine machine;
  // The file uses CRLF and a lower-case root name. It also has blanks around a value line, a dword
  // with no digits, a line that is no value, and a section under an unknown root.
  testing::write_file(machine.path("registry.reg"),
                      "; written by hand\r\n"
                      "[hkey_current_user\\Software\\Maker\\Board]\r\n"
                      "@=\"default text\"\r\n"
                      "  \"Rate\"=dword:00000010  \r\n"
                      "\"Broken\"=dword:\r\n"
                      "garbage line\r\n"
                      "[HKEY_NOWHERE\\X]\r\n"
                      "\"Lost\"=dword:00000001\r\n");
  RegistryKey* raw = nullptr;
  ASSERT_EQ(reg_open_key(RegistryRoot::kCurrentUser, "SOFTWARE\\MAKER\\BOARD", &raw), kErrorSuccess);
  Key key(raw);
  EXPECT_EQ(query(key.get(), "rate").data, (Bytes{0x10, 0, 0, 0}));
  // @ is the default value, read back with its terminating zero.
  EXPECT_EQ(query(key.get(), nullptr).data, text_bytes(std::string_view("default text\0", 13)));
  // An empty name and a null name both reach the default value.
  EXPECT_EQ(query(key.get(), "").data, query(key.get(), nullptr).data);
  // The dword line with no digits yields no value. The Lost value under the unknown root does not
  // appear among this key's values either.
  EXPECT_EQ(query(key.get(), "Broken").result, kErrorFileNotFound);
  // The default value is listed first, under an empty name.
  EXPECT_EQ(value_names(key.get()), (std::vector<std::string>{"", "Rate"}));
}

TEST(Registry, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  ScopedMachine machine;
  Key key = create_key("Software\\Maker");
  // A path spelled in another case reaches the same keys, so the parent lists Maker once, in its
  // first spelling.
  Key again = create_key("SOFTWARE\\maker\\Sub");
  Key parent = create_key("software");
  EXPECT_EQ(subkey_names(parent.get()), (std::vector<std::string>{"Maker"}));

  std::uint32_t one = 1, two = 2;
  ASSERT_EQ(reg_set_value(key.get(), "Value", kRegDword, &one, 4), kErrorSuccess);
  // Setting the value again under another case replaces its data and keeps the name Value.
  ASSERT_EQ(reg_set_value(key.get(), "VALUE", kRegDword, &two, 4), kErrorSuccess);
  EXPECT_EQ(value_names(key.get()), (std::vector<std::string>{"Value"}));
  EXPECT_EQ(query(key.get(), "vAlUe").data, (Bytes{2, 0, 0, 0}));
}

TEST(Registry, EnumeratesSubkeysByNameAndValuesInOrderSet) {
  ScopedMachine machine;
  Key key = create_key("Software\\Order");
  // Creating C\Deep also creates C on the way.
  for (const char* sub : {"b", "C\\Deep", "A", "a2"}) {
    std::string path = std::string("Software\\Order\\") + sub;
    create_key(path.c_str());
  }
  std::uint32_t zero = 0;
  for (const char* value : {"z", "M", "a"}) reg_set_value(key.get(), value, kRegDword, &zero, 4);

  // Subkeys come back in name order without regard to case (A, a2, b, C); values keep the order in
  // which they were set.
  EXPECT_EQ(subkey_names(key.get()), (std::vector<std::string>{"A", "a2", "b", "C"}));
  EXPECT_EQ(value_names(key.get()), (std::vector<std::string>{"z", "M", "a"}));
}

TEST(Registry, MissingKeysAndValuesAnswerFileNotFound) {
  ScopedMachine machine;
  RegistryKey* raw = nullptr;
  EXPECT_EQ(reg_open_key(RegistryRoot::kLocalMachine, "Software\\Nowhere", &raw), kErrorFileNotFound);
  // A failed open leaves the out pointer null.
  EXPECT_EQ(raw, nullptr);
  Key key = create_key("Software\\Here");
  std::uint32_t size = 4;
  // Asking for the size of a missing value with a null type and buffer still answers file not
  // found.
  EXPECT_EQ(reg_query_value(key.get(), "Missing", nullptr, nullptr, &size), kErrorFileNotFound);
  EXPECT_EQ(reg_delete_value(key.get(), "Missing"), kErrorFileNotFound);
  EXPECT_EQ(reg_delete_key(key.get(), "Missing"), kErrorFileNotFound);
  // The roots are separate trees.
  EXPECT_EQ(reg_open_key(RegistryRoot::kUsers, "Software\\Here", &raw), kErrorFileNotFound);
  // Keys made under local machine are found under neither users nor current user.
  EXPECT_EQ(reg_open_key(RegistryRoot::kCurrentUser, "Software\\Here", &raw), kErrorFileNotFound);
}

TEST(Registry, ShortBuffersAnswerMoreDataWithTheSizeNeeded) {
  ScopedMachine machine;
  Key key = create_key("Software\\Sizes");
  // Six bytes: hello and its terminator.
  ASSERT_EQ(reg_set_value(key.get(), "Text", kRegSz, "hello", 6), kErrorSuccess);

  char buffer[16] = {};
  std::uint32_t type = 0, size = 3;
  // With size 3 the call answers more data, puts the needed 6 into size and still fills in the
  // type.
  EXPECT_EQ(reg_query_value(key.get(), "Text", &type, buffer, &size), kErrorMoreData);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(type, kRegSz);
  size = 6;
  EXPECT_EQ(reg_query_value(key.get(), "Text", nullptr, buffer, &size), kErrorSuccess);
  EXPECT_STREQ(buffer, "hello");
  // A data buffer without a size pointer is refused.
  EXPECT_EQ(reg_query_value(key.get(), "Text", nullptr, buffer, nullptr), kErrorInvalidParameter);

  std::uint32_t name_size = 2, data_size = 2;
  // A name buffer of 2 is too small for Text, and the size needed, 5, counts the terminator.
  EXPECT_EQ(reg_enum_value(key.get(), 0, buffer, &name_size, nullptr, nullptr, nullptr), kErrorMoreData);
  EXPECT_EQ(name_size, 5u);
  name_size = sizeof buffer;
  char data[2];
  // The name fits but 2 bytes of data do not, so the call answers more data with the 6 bytes
  // needed and still writes the name.
  EXPECT_EQ(reg_enum_value(key.get(), 0, buffer, &name_size, &type, data, &data_size), kErrorMoreData);
  EXPECT_EQ(data_size, 6u);
  EXPECT_STREQ(buffer, "Text");

  create_key("Software\\Sizes\\LongerName");
  name_size = 4;
  EXPECT_EQ(reg_enum_key(key.get(), 0, buffer, &name_size), kErrorMoreData);
  // LongerName needs 11 bytes with its terminator.
  EXPECT_EQ(name_size, 11u);
}

TEST(Registry, KeyWithSubkeysCannotBeDeletedAndDeletedKeysFailTheirHandles) {
  ScopedMachine machine;
  Key root = create_key("Software");
  Key parent = create_key("Software\\Parent");
  create_key("Software\\Parent\\Child");
  // A key that still has a subkey is refused with access denied.
  EXPECT_EQ(reg_delete_key(root.get(), "Parent"), kErrorAccessDenied);
  // A path of several parts deletes the key at its end, below the given key, with the name matched
  // without case.
  EXPECT_EQ(reg_delete_key(root.get(), "PARENT\\child"), kErrorSuccess);
  EXPECT_EQ(reg_delete_key(root.get(), "Parent"), kErrorSuccess);
  EXPECT_TRUE(subkey_names(root.get()).empty());
  std::uint32_t one = 1;
  // A handle to a deleted key stays open, but writes through it fail with key deleted.
  EXPECT_EQ(reg_set_value(parent.get(), "X", kRegDword, &one, 4), kErrorKeyDeleted);
  // An empty subkey name is refused.
  EXPECT_EQ(reg_delete_key(root.get(), ""), kErrorInvalidParameter);
}

TEST(Registry, BadHandlesAndArgumentsFailWithoutHarm) {
  ScopedMachine machine;
  RegistryKey* raw = nullptr;
  std::uint32_t size = 4, one = 1;
  // A root made by casting 7 is answered as an invalid handle.
  EXPECT_EQ(reg_open_key(static_cast<RegistryRoot>(7), "Software", &raw), kErrorInvalidHandle);
  EXPECT_EQ(reg_create_key(RegistryRoot::kLocalMachine, "Software", nullptr), kErrorInvalidParameter);
  EXPECT_EQ(reg_query_value(nullptr, "X", nullptr, nullptr, &size), kErrorInvalidHandle);
  // The address of an integer passed as a key is answered as an invalid handle, and closing it
  // returns without harm.
  auto* made_up = reinterpret_cast<RegistryKey*>(&one);
  EXPECT_EQ(reg_set_value(made_up, "X", kRegDword, &one, 4), kErrorInvalidHandle);
  reg_close_key(made_up);

  // One character over kMaxRegistryName.
  std::string long_name(kMaxRegistryName + 1, 'k');
  EXPECT_EQ(reg_create_key(RegistryRoot::kLocalMachine, long_name.c_str(), &raw), kErrorInvalidParameter);
  // A newline in a key name is refused; the file keeps each key header on a line of its own.
  EXPECT_EQ(reg_create_key(RegistryRoot::kLocalMachine, "Bad\nName", &raw), kErrorInvalidParameter);
  Key key = create_key("Software");
  // Null data with a nonzero size is refused.
  EXPECT_EQ(reg_set_value(key.get(), "X", kRegBinary, nullptr, 4), kErrorInvalidParameter);
}

TEST(Registry, EachMachineHasItsOwnRegistry) {
  ScopedMachine first;
  // The temporary Key closes at the end of the statement, and the key stays in this machine's
  // registry.
  create_key("Software\\OnlyHere");
  {
    // A nested machine starts with its own registry, and leaving it brings back the first one's.
    ScopedMachine second;
    RegistryKey* raw = nullptr;
    EXPECT_EQ(reg_open_key(RegistryRoot::kLocalMachine, "Software\\OnlyHere", &raw), kErrorFileNotFound);
  }
  RegistryKey* raw = nullptr;
  ASSERT_EQ(reg_open_key(RegistryRoot::kLocalMachine, "Software\\OnlyHere", &raw), kErrorSuccess);
  reg_close_key(raw);
}

TEST(Registry, ConcurrentWritersOfSeveralProcessesAndThreadsLoseNothing) {
  ScopedMachine machine;
  constexpr int kCount = 40;
  // Two helper processes and the two threads below each write kCount dword values into
  // Software\Concurrent.
  ChildProcess first("plat-helper-registry", {"reg", "first", std::to_string(kCount)});
  ChildProcess second("plat-helper-registry", {"reg", "second", std::to_string(kCount)});
  std::vector<std::thread> threads;
  for (std::string prefix : {"thread-a", "thread-b"}) {
    threads.emplace_back([prefix] {
      Key key = create_key("Software\\Concurrent");
      for (std::uint32_t i = 0; i < kCount; ++i) {
        std::string name = prefix + "-" + std::to_string(i);
        EXPECT_EQ(reg_set_value(key.get(), name.c_str(), kRegDword, &i, 4), kErrorSuccess);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(first.wait_for_line("done", std::chrono::seconds(120)));
  EXPECT_TRUE(second.wait_for_line("done", std::chrono::seconds(120)));

  Key key = create_key("Software\\Concurrent");
  // Four writers of 40 values each give 160 names.
  EXPECT_EQ(value_names(key.get()).size(), 4u * kCount);
  for (const char* prefix : {"first", "second", "thread-a", "thread-b"}) {
    std::string last = std::string(prefix) + "-" + std::to_string(kCount - 1);
    // Each writer's last value holds kCount - 1, that is 39, as a little-endian dword.
    EXPECT_EQ(query(key.get(), last.c_str()).data, (Bytes{kCount - 1, 0, 0, 0})) << last;
  }
}

TEST(Registry, AWriterKilledMidWayLeavesEveryAcknowledgedWrite) {
  ScopedMachine machine;
  ChildProcess writer("plat-helper-registry", {"reg-forever", "killed"});
  std::string last_acknowledged;
  // Each line read is taken to acknowledge one write; the helper is killed after the thirtieth.
  for (int i = 0; i < 30; ++i) last_acknowledged = writer.read_line(std::chrono::seconds(60));
  writer.kill_hard();
  // The last line must start with "set "; the number after it is the highest index acknowledged.
  ASSERT_EQ(last_acknowledged.rfind("set ", 0), 0u) << last_acknowledged;
  const int last = std::stoi(last_acknowledged.substr(4));

  Key key = create_key("Software\\Concurrent");
  // Every acknowledged value up to that index must still be there after the kill.
  for (int i = 0; i <= last; ++i) {
    std::string name = "killed-" + std::to_string(i);
    EXPECT_EQ(query(key.get(), name.c_str()).result, kErrorSuccess) << name;
  }
  std::uint32_t one = 1;
  // The registry still takes writes after a writer died mid-way.
  EXPECT_EQ(reg_set_value(key.get(), "after", kRegDword, &one, 4), kErrorSuccess);
}

// A folder every account may write (the machine's own, here: no sticky bit),
// where another account planted a link to a file of the writer's, or a FIFO,
// under the name a writer once gave its temporary file (`<file>.tmp-<pid>-
// <tid>`: the writer's process and thread, here its only one). The write of
// the registry or of an ini file there goes neither through the link nor into
// the FIFO, and ends within its bound.
TEST(Registry, AWriteInAFolderEveryAccountMayWriteTakesNoNameAnotherAccountPlanted) {
  ScopedMachine machine;
  // Writable by all accounts, with no sticky bit.
  ASSERT_EQ(::chmod(machine.dir().c_str(), 0777), 0);
  const std::string own = machine.path("writers-own.txt");
  testing::write_file(own, "the writer's own\n");
  // Only its owner may read or write it.
  ASSERT_EQ(::chmod(own.c_str(), 0600), 0);
  const std::string ini = machine.path("planted.ini");
  struct Plant {
    const char* name;
    bool fifo;  // else a link to the writer's own file
    std::vector<std::string> write;
    std::string file;
  };
  const Plant plants[] = {
      {"a link, at the registry's name", false, {"reg", "planted", "1"}, machine.path("registry.reg")},
      {"a FIFO, at the registry's name", true, {"reg", "planted", "1"}, machine.path("registry.reg")},
      {"a link, at an ini file's name", false, {"ini", ini, "planted", "1"}, ini},
      {"a FIFO, at an ini file's name", true, {"ini", ini, "planted", "1"}, ini},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.name);
    // With told first, the helper prints ready and waits for go before writing, so the name can be
    // planted in between.
    std::vector<std::string> arguments{"told"};
    arguments.insert(arguments.end(), plant.write.begin(), plant.write.end());
    ChildProcess writer("plat-helper-registry", arguments);
    ASSERT_EQ(writer.read_line(), "ready");
    const std::string pid = std::to_string(writer.pid());
    const std::string planted = plant.file + ".tmp-" + pid + "-" + pid;
    // The link or FIFO is made by another account, so it is not the writer's own.
    ASSERT_TRUE(testing::as_other_account([&] {
      return plant.fifo ? ::mkfifo(planted.c_str(), 0666) == 0 : ::symlink(own.c_str(), planted.c_str()) == 0;
    }));
    writer.write_line("go");
    // A write that opened the FIFO would block with no reader; the five-second bound catches that.
    EXPECT_TRUE(writer.wait_for_line("done", std::chrono::seconds(5))) << "the write ends within its bound";
    // The writer's own file is unchanged, so nothing was written through the link.
    EXPECT_EQ(testing::read_file(own), "the writer's own\n");
    EXPECT_EQ(writer.wait(), 0);
  }
  Key key = create_key("Software\\Concurrent");
  // All four writes still landed: planted-0 holds 0 in the registry, and the ini file holds just
  // its one key.
  EXPECT_EQ(query(key.get(), "planted-0").data, (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(testing::read_file(ini), "[Concurrent]\r\nplanted-0=0\r\n");
}

}  // namespace
}  // namespace plat
