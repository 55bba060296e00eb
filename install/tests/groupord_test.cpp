// groupord run as a process of a fresh machine: the load-order groups
// registered in the machine's list, the tag vectors written, and every way it
// refuses with its message and whole exit code.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "install/tests/install_machine.h"
#include "platform/win/machine/errors.h"
#include "platform/win/registry/registry.h"

namespace drosk_test {
namespace {

// The keys groupord works on: the multi-string List of group names here, and one binary tag vector
// per group under kTagVectorsKey.
constexpr const char* kGroupOrderKey = "SYSTEM\\CurrentControlSet\\Control\\ServiceGroupOrder";
constexpr const char* kTagVectorsKey = "SYSTEM\\CurrentControlSet\\Control\\GroupOrderList";

// The run with no arguments, the only kind that edits the registry.
ProgramRun RunGroupord() { return RunProgram("groupord.exe", ""); }

// groupord with no file allowed to grow past the registry's present size, as
// on a full disk: the registry can be written again as it is, but no value
// can make it longer. The limit is the new process's alone; the signal a
// write past it raises is ignored, as the process inherits it, so the write
// fails instead.
ProgramRun RunGroupordOnARegistryThatCannotGrow(const InstallMachine& machine) {
  // The registry file's present size becomes the cap, so rewriting the file at the same length
  // still succeeds.
  const auto size = std::filesystem::file_size(machine.machine().path("registry.reg"));
  // RunProgram applies this to the child through its pid, so the test process keeps its own
  // file-size limit.
  const auto limitFileSize = [size](const plat::ProcessIdentity& process) {
    const rlimit limit{static_cast<rlim_t>(size), static_cast<rlim_t>(size)};
    return ::prlimit(process.pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
  };
  const auto signalBefore = std::signal(SIGXFSZ, SIG_IGN);
  const ProgramRun run = RunProgram("groupord.exe", "", limitFileSize);
  // Restoring the earlier disposition keeps the ignore from outliving this one run.
  std::signal(SIGXFSZ, signalBefore);
  return run;
}

// Exit codes come back unsigned, so -4 is compared as 4294967292.
std::uint32_t Exit(std::int32_t code) { return static_cast<std::uint32_t>(code); }

// Names, each ended by a NUL, and the list by one more.
std::string ListOf(std::initializer_list<std::string_view> names) {
  std::string list;
  // For example, {"A", "B"} gives "A\0B\0\0", five bytes, and no names give a lone "\0".
  for (const std::string_view name : names) list.append(name).push_back('\0');
  return list + '\0';
}

// The names, then filler names up to exactly `size` bytes.
std::string ListOfSize(std::size_t size, std::initializer_list<std::string_view> names) {
  std::string list = ListOf(names);
  // The closing NUL comes off while fillers are added and is put back last.
  list.pop_back();
  // The bytes the fillers must fill, with the final NUL set aside. For size 10 and {"A"} this is
  // 10 - 2 - 1 = 7, filled by the 7-byte name "Group0" plus its NUL.
  std::size_t left = size - list.size() - 1;
  for (int filler = 0; left >= 2; ++filler) {
    std::size_t bytes = std::min<std::size_t>(left, 100);
    // A filler needs at least two bytes, one character and its NUL, so one lone byte is never left
    // over. For example, a left of 101 is split as 99 then 2.
    if (left - bytes == 1) --bytes;
    std::string name = "Group" + std::to_string(filler);
    // Short fillers cut the name (three bytes give "Gr" plus a NUL), and long ones pad it with
    // 'x'.
    name.resize(bytes - 1, 'x');
    list.append(name).push_back('\0');
    left -= bytes;
  }
  list.push_back('\0');
  // A size that leaves exactly one byte after the names cannot be met, and this check reports it.
  EXPECT_EQ(list.size(), size);
  return list;
}

std::string TagVector() {
  // A count of 32 followed by the tags 1 to 32, each as a dword: 33 dwords, 132 bytes.
  std::string vector = Dword(32);
  for (std::uint32_t tag = 1; tag <= 32; ++tag) vector += Dword(tag);
  return vector;
}

// The current List. A missing value or a type other than multi-string is recorded as a failure,
// and a missing value yields an empty string.
std::string List() {
  const std::optional<RegistryValue> list = ReadValue(kGroupOrderKey, "List");
  EXPECT_TRUE(list.has_value());
  if (!list) return {};
  EXPECT_EQ(list->type, plat::kRegMultiSz);
  return list->data;
}

// Returns nullopt when the group has no vector, so a caller can expect that absence directly.
std::optional<std::string> TagVectorOf(const char* group) {
  const std::optional<RegistryValue> vector = ReadValue(kTagVectorsKey, group);
  if (!vector) return std::nullopt;
  EXPECT_EQ(vector->type, plat::kRegBinary) << group;
  return vector->data;
}

// An ASSERT failure here returns from this helper only, and the calling test carries on.
void DeleteValue(const char* keyPath, const char* name) {
  plat::RegistryKey* key = nullptr;
  ASSERT_EQ(plat::reg_open_key(plat::RegistryRoot::kLocalMachine, keyPath, &key), plat::kErrorSuccess);
  EXPECT_EQ(plat::reg_delete_value(key, name), plat::kErrorSuccess);
  plat::reg_close_key(key);
}

void DeleteKey(const char* parent, const char* name) {
  plat::RegistryKey* key = nullptr;
  ASSERT_EQ(plat::reg_open_key(plat::RegistryRoot::kLocalMachine, parent, &key), plat::kErrorSuccess);
  EXPECT_EQ(plat::reg_delete_key(key, name), plat::kErrorSuccess);
  plat::reg_close_key(key);
}

// Arguments pass through a shell, so the quotes keep /? as one literal word, and with two words
// only the first is named. Every run must leave the registry text unchanged.
TEST(GroupordTest, AnyArgumentIsAnsweredWithTheUsageAndChangesNothing) {
  const struct {
    const char* arguments;
    int exitCode;
    const char* firstLine;
  } cases[] = {
      {"--help", 0, "usage: groupord.exe\n"},
      {"-h", 0, "usage: groupord.exe\n"},
      {"--bogus", 2, "groupord.exe: it takes no arguments, not '--bogus'\n"},
      {"'/?'", 2, "groupord.exe: it takes no arguments, not '/?'\n"},
      {"install now", 2, "groupord.exe: it takes no arguments, not 'install'\n"},
  };
  InstallMachine machine;
  const std::string before = machine.RegistryText();
  for (const auto& test : cases) {
    SCOPED_TRACE(test.arguments);
    const ShellRun run = RunFromAShell("groupord.exe", test.arguments);
    EXPECT_EQ(run.exitCode, test.exitCode);
    EXPECT_EQ(run.output.rfind(test.firstLine, 0), 0u) << run.output;
    EXPECT_NE(run.output.find("usage: groupord.exe\nRegisters the service load-order groups"), std::string::npos)
        << run.output;
    EXPECT_EQ(machine.RegistryText(), before);
  }
}

TEST(GroupordTest, OnAFreshMachineAddsBothGroupsAndTheirTagVectorsAndASecondRunOnlyRewritesTheVectors) {
  InstallMachine machine;
  const std::string fresh = List();
  // The offset of the NUL just before a whole "Filter" entry, so filter + 1 is where that name
  // starts and where the new group is expected.
  const std::size_t filter = fresh.find(std::string_view("\0Filter\0", 8));
  ASSERT_NE(filter, std::string::npos);
  ASSERT_NE(fresh.find("FSFilter"), std::string::npos);  // names that merely contain it come first
  const std::optional<std::string> filterTags = TagVectorOf("Filter");
  ASSERT_TRUE(filterTags.has_value());

  ProgramRun run = RunGroupord();
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.output, "");
  std::string expected = fresh;
  // The drivers group goes just before the closing NUL, at the end of the list. The critical group
  // goes right before Filter. The end insert is done first so that the filter offset stays valid.
  expected.insert(expected.size() - 1, std::string_view("Habrix drivers\0", 15));
  expected.insert(filter + 1, std::string_view("Habrix critical\0", 16));
  const std::string registered = List();
  EXPECT_EQ(registered, expected);
  EXPECT_EQ(TagVectorOf("Habrix drivers"), TagVector());
  EXPECT_EQ(TagVectorOf("Habrix critical"), TagVector());
  // The vector of a group that already exists is left as it was.
  EXPECT_EQ(TagVectorOf("Filter"), filterTags);

  // These vectors have the wrong length, and one has the wrong type. The second run replaces both
  // with full vectors, while the list, already holding both groups, stays as it is.
  WriteValue(kTagVectorsKey, "Habrix drivers", plat::kRegBinary, Dword(1) + Dword(7));
  WriteValue(kTagVectorsKey, "Habrix critical", plat::kRegDword, Dword(3));
  run = RunGroupord();
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(List(), registered);
  EXPECT_EQ(TagVectorOf("Habrix drivers"), TagVector());
  EXPECT_EQ(TagVectorOf("Habrix critical"), TagVector());
}

// One run over a given List value: the exit code and output expected, and the list that should
// result.
struct ListCase {
  const char* what;
  std::optional<std::string> list;  // nullopt: the key has no "List"
  std::int32_t exitCode;
  const char* output;
  std::optional<std::string> after;  // nullopt: the registry is as it was
};

// A list of 5104 bytes with "Habrix critical", and the same with "Habrix
// drivers" appended (5119 bytes).
std::string ListOf5104() { return ListOfSize(5104, {"Habrix critical", "Filter"}); }
std::string ListOf5104WithDrivers() {
  std::string list = ListOf5104();
  list.insert(list.size() - 1, std::string_view("Habrix drivers\0", 15));
  return list;
}

// Names match case-insensitively but only as whole names: the critical group in capitals counts as
// present, and the critical group is placed before the first whole match, "fILTER". A list whose
// last name lacks its NUL, or that has no NUL at all, is read as if terminated. The grown list
// must stay below 5120 bytes: 5104 plus the 15-byte drivers name gives 5119 and is accepted, while
// 5105 would reach 5120 and is refused.
TEST(GroupordTest, ListsAreEditedOrRefusedAsTheirNamesAndSizesSay) {
  const std::string tooSmall = "\nBuffer too small!\n";
  const std::string noFilter = "\nCan't find filter!\n";
  const ListCase cases[] = {
      {"groups in capitals count as present", ListOf({"Base", "HABRIX CRITICAL", "FILTER", "HABRIX DRIVERS"}), 0, "",
       ListOf({"Base", "HABRIX CRITICAL", "FILTER", "HABRIX DRIVERS"})},
      {"only a whole name is filter", ListOf({"FSFilter Top", "filters", "Base", "fILTER", "Filter"}), 0, "",
       ListOf({"FSFilter Top", "filters", "Base", "Habrix critical", "fILTER", "Filter", "Habrix drivers"})},
      {"no filter and no Habrix critical", ListOf({"Base", "Video", "FSFilter Top"}), -4, noFilter.c_str(),
       std::nullopt},
      {"an empty list", std::string(1, '\0'), -4, noFilter.c_str(), std::nullopt},
      {"5100 bytes lacking both groups", ListOfSize(5100, {"Filter"}), -4, tooSmall.c_str(), std::nullopt},
      {"5104 bytes lacking Habrix drivers", ListOf5104(), 0, "", ListOf5104WithDrivers()},
      {"5105 bytes lacking Habrix drivers", ListOfSize(5105, {"Habrix critical", "Filter"}), -4, tooSmall.c_str(),
       std::nullopt},
      {"a list of 5120 bytes with both", ListOfSize(5120, {"Habrix drivers", "Habrix critical", "Filter"}), 0, "",
       ListOfSize(5120, {"Habrix drivers", "Habrix critical", "Filter"})},
      {"a list over 5120 bytes", ListOfSize(5121, {"Habrix drivers", "Habrix critical", "Filter"}), -3,
       "\nUnable to query value!\n", std::nullopt},
      {"no List value", std::nullopt, -3, "\nUnable to query value!\n", std::nullopt},
      {"the last name without its NUL", std::string("Base\0filter", 11), 0, "",
       ListOf({"Base", "Habrix critical", "filter", "Habrix drivers"})},
      {"a list without any NUL", std::string("filter"), 0, "", ListOf({"Habrix critical", "filter", "Habrix drivers"})},
  };
  for (const ListCase& test : cases) {
    SCOPED_TRACE(test.what);
    // Each case gets a fresh machine with only its List changed, or removed.
    InstallMachine machine;
    if (test.list)
      WriteValue(kGroupOrderKey, "List", plat::kRegMultiSz, *test.list);
    else
      DeleteValue(kGroupOrderKey, "List");
    const std::string before = machine.RegistryText();
    const ProgramRun run = RunGroupord();
    EXPECT_EQ(run.exitCode, Exit(test.exitCode));
    EXPECT_EQ(run.output, test.output);
    // Refused runs (-3 and -4 here) must leave the registry text byte for byte as it was.
    if (!test.after) {
      EXPECT_EQ(machine.RegistryText(), before);
      continue;
    }
    EXPECT_EQ(List(), *test.after);
    // Every accepted run also writes full vectors for both groups.
    EXPECT_EQ(TagVectorOf("Habrix drivers"), TagVector());
    EXPECT_EQ(TagVectorOf("Habrix critical"), TagVector());
  }
}

// The list as groupord leaves a fresh machine's: both groups in place.
std::string FreshListWithBothGroups() {
  // Built from the machine's current List, so it must be called before that list is changed.
  std::string list = List();
  list.insert(list.size() - 1, std::string_view("Habrix drivers\0", 15));
  list.insert(list.find(std::string_view("\0Filter\0", 8)) + 1, std::string_view("Habrix critical\0", 16));
  return list;
}

// With the list already holding both groups it need not grow, so the run goes on to the vectors.
// In every case no write lands.
TEST(GroupordTest, AValueTheRegistryCannotTakeIsNamedAndLeavesTheRegistryAsItWas) {
  const struct {
    const char* what;
    bool groupsListed;
    bool driversVectorWritten;
    std::int32_t exitCode;
    const char* output;
  } cases[] = {
      {"the list that must grow", false, false, -5, "\nUnable to set new List value!\n"},
      {"the first tag vector", true, false, -11, "\nUnable to set new Habrix drivers value!\n"},
      {"the second tag vector", true, true, -11, "\nUnable to set new Habrix drivers value!\n"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    InstallMachine machine;
    // Pre-listing both groups is what lets these cases get past the List write.
    if (test.groupsListed) WriteValue(kGroupOrderKey, "List", plat::kRegMultiSz, FreshListWithBothGroups());
    if (test.driversVectorWritten) WriteValue(kTagVectorsKey, "Habrix drivers", plat::kRegBinary, TagVector());
    const std::string before = machine.RegistryText();
    const ProgramRun run = RunGroupordOnARegistryThatCannotGrow(machine);
    EXPECT_EQ(run.exitCode, Exit(test.exitCode));
    EXPECT_EQ(run.output, test.output);
    EXPECT_EQ(machine.RegistryText(), before);
    // No case gets as far as writing the critical group's vector.
    EXPECT_EQ(TagVectorOf("Habrix critical"), std::nullopt);
    // The refused rewrite leaves no piece of itself beside the registry.
    for (const auto& entry : std::filesystem::directory_iterator(machine.machine().path("")))
      EXPECT_EQ(entry.path().filename().string().rfind("registry.reg.", 0), std::string::npos) << entry.path();
  }
}

// A missing ServiceGroupOrder key stops the run at once with -2 and changes nothing. A missing
// GroupOrderList key gives -10, but only after the list was written.
TEST(GroupordTest, WithoutItsKeysItSaysWhichAndStops) {
  {
    InstallMachine machine;
    DeleteKey("SYSTEM\\CurrentControlSet\\Control", "ServiceGroupOrder");
    const std::string before = machine.RegistryText();
    const ProgramRun run = RunGroupord();
    EXPECT_EQ(run.exitCode, Exit(-2));
    EXPECT_EQ(run.output, "\nUnable to open ServiceGroupOrder key!\n");
    EXPECT_EQ(machine.RegistryText(), before);
  }
  InstallMachine machine;
  DeleteKey("SYSTEM\\CurrentControlSet\\Control", "GroupOrderList");
  const ProgramRun run = RunGroupord();
  EXPECT_EQ(run.exitCode, Exit(-10));
  EXPECT_EQ(run.output, "\nUnable to open GroupOrderList key!\n");
  // The list was written before the vectors' key was looked for.
  EXPECT_NE(List().find(std::string_view("Habrix critical\0Filter\0", 23)), std::string::npos);
  // groupord does not create the missing key.
  EXPECT_FALSE(KeyExists(kTagVectorsKey));
}

}  // namespace
}  // namespace drosk_test
