// groupord: registers the service load-order groups "Habrix drivers" (last in
// the boot order) and "Habrix critical" (right before "filter") with the
// system, and writes the tag vector of each. Takes no arguments (any is
// refused with the usage, before anything changes; "--help" asks for it);
// prints a message only on failure; its whole exit code tells the outcome.
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string_view>

#include "install/GroupOrder.h"
#include "platform/win/machine/errors.h"
#include "platform/win/processes/process.h"
#include "platform/win/registry/registry.h"

namespace {

constexpr const char* kUsage =
    "usage: groupord.exe\n"
    "Registers the service load-order groups \"Habrix drivers\" (last in the boot order) and\n"
    "\"Habrix critical\" (right before \"filter\") in the machine's registry and writes the tag\n"
    "vector of each, as an installation does once with administrator rights. Takes no\n"
    "arguments, prints a message only on failure and ends with exit code 0, or -1 to -12\n"
    "(255 to 244 in a shell) as install/README.md lists; 2 when it was given an argument.\n";

constexpr const char* kServiceGroupOrderKey = "SYSTEM\\CurrentControlSet\\Control\\ServiceGroupOrder";
constexpr const char* kGroupOrderListKey = "SYSTEM\\CurrentControlSet\\Control\\GroupOrderList";
constexpr const char* kDriversGroup = "Habrix drivers";
constexpr const char* kCriticalGroup = "Habrix critical";

// A tag vector: the count, then the tags 1 to 32, 32-bit little-endian words.
constexpr std::uint32_t kTagCount = 32;
using TagVector = std::array<std::uint8_t, (kTagCount + 1) * 4>;
static_assert(sizeof(TagVector) == 132);

struct Failure {
  std::int32_t exitCode;
  const char* message;
};
constexpr Failure kNoMemory = {-1, "\nNot enough memory!\n"};
constexpr Failure kNoGroupOrderKey = {-2, "\nUnable to open ServiceGroupOrder key!\n"};
constexpr Failure kListUnreadable = {-3, "\nUnable to query value!\n"};
constexpr Failure kBufferTooSmall = {-4, "\nBuffer too small!\n"};
constexpr Failure kNoFilter = {-4, "\nCan't find filter!\n"};
constexpr Failure kListUnwritable = {-5, "\nUnable to set new List value!\n"};
constexpr Failure kNoGroupOrderListKey = {-10, "\nUnable to open GroupOrderList key!\n"};
constexpr Failure kTagVectorUnwritable = {-11, "\nUnable to set new Habrix drivers value!\n"};
// Closing a key cannot fail on this system, so -6 ("\nUnable to close
// ServiceGroupOrder key!\n") and -12 ("\nUnable to close GroupOrderList
// key!\n") never come.

struct KeyCloser {
  void operator()(plat::RegistryKey* key) const { plat::reg_close_key(key); }
};
using Key = std::unique_ptr<plat::RegistryKey, KeyCloser>;

std::int32_t Fail(const Failure& failure) {
  std::fputs(failure.message, stdout);
  std::fflush(stdout);
  return failure.exitCode;
}

Key OpenKey(const char* path) {
  plat::RegistryKey* key = nullptr;
  if (plat::reg_open_key(plat::RegistryRoot::kLocalMachine, path, &key) != plat::kErrorSuccess) return nullptr;
  return Key(key);
}

std::int32_t EditFailure(GroupEdit edit) { return Fail(edit == GroupEdit::kNoFilter ? kNoFilter : kBufferTooSmall); }

// The list is written back in one piece, with the type it had, only once
// both groups are in place.
std::int32_t RegisterGroupOrder(GroupList& list) {
  const Key key = OpenKey(kServiceGroupOrderKey);
  if (!key) return Fail(kNoGroupOrderKey);
  std::uint32_t type = 0;
  list.size = kGroupListCapacity;
  if (plat::reg_query_value(key.get(), "List", &type, list.bytes.data(), &list.size) != plat::kErrorSuccess)
    return Fail(kListUnreadable);
  CloseGroupList(list);
  if (!GroupListHolds(list, kDriversGroup))
    if (const GroupEdit edit = AppendGroup(list, kDriversGroup); edit != GroupEdit::kDone) return EditFailure(edit);
  if (!GroupListHolds(list, kCriticalGroup))
    if (const GroupEdit edit = InsertGroupBeforeFilter(list, kCriticalGroup); edit != GroupEdit::kDone)
      return EditFailure(edit);
  if (plat::reg_set_value(key.get(), "List", type, list.bytes.data(), list.size) != plat::kErrorSuccess)
    return Fail(kListUnwritable);
  return 0;
}

TagVector MakeTagVector() {
  TagVector vector{};
  for (std::uint32_t word = 0; word <= kTagCount; ++word) {
    const std::uint32_t value = word == 0 ? kTagCount : word;
    for (std::uint32_t byte = 0; byte < 4; ++byte)
      vector[word * 4 + byte] = static_cast<std::uint8_t>(value >> (8 * byte));
  }
  return vector;
}

std::int32_t WriteTagVectors() {
  const Key key = OpenKey(kGroupOrderListKey);
  if (!key) return Fail(kNoGroupOrderListKey);
  const TagVector vector = MakeTagVector();
  for (const char* group : {kDriversGroup, kCriticalGroup})
    if (plat::reg_set_value(key.get(), group, plat::kRegBinary, vector.data(), vector.size()) != plat::kErrorSuccess)
      return Fail(kTagVectorUnwritable);
  return 0;
}

std::int32_t RegisterGroups() {
  const std::unique_ptr<GroupList> list(new (std::nothrow) GroupList{});
  if (!list) return Fail(kNoMemory);
  if (const std::int32_t failed = RegisterGroupOrder(*list); failed != 0) return failed;
  return WriteTagVectors();
}

// The usage for "--help" or "-h" (exit code 0); any other argument is refused
// with it (2). Either way the registry is left as it is.
int AnswerArguments(char** argv) {
  const std::string_view first = argv[1];
  if (first == "--help" || first == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fprintf(stderr, "groupord.exe: it takes no arguments, not '%s'\n", argv[1]);
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return AnswerArguments(argv);
  return plat::record_exit_code(static_cast<std::uint32_t>(RegisterGroups()));
}
