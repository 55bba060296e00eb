/*
 * Tests the ini-file profile functions against a sample file written fresh before each test. The
 * read helper fills a buffer one byte longer than the size passed with '#', so any write past the
 * allowed size shows. The list helper returns the whole buffer, so the zero separators, the double
 * zero at the end and the untouched bytes can all be compared. Other tests cover Windows-style
 * paths mapped into the machine's drive folders, keeping a file's own line ends on write, and
 * concurrent writers in several processes.
 */
#include "platform/win/registry/profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/machine/paths.h"

namespace plat {
namespace {

using testing::ChildProcess;
using testing::read_file;
using testing::ScopedMachine;
using testing::write_file;

// The sample has blanks, quotes, numbers in several forms, an empty value, a section name with
// blanks inside its brackets, and a later [board] that differs from [Board] only in case.
constexpr const char* kSample =
    "; options of the board\r\n"
    "[Board]\r\n"
    "Name = Tramond  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Rate=0x1F\r\n"
    "Negative=-5\r\n"
    "Plus=+7\r\n"
    "Upper=0X10\r\n"
    "Trailing=12abc\r\n"
    "Word=abc\r\n"
    "Empty=\r\n"
    "\r\n"
    "[ camera ]\r\n"
    "Model=Fast\r\n"
    "[board]\r\n"
    "Name=second section is ignored\r\n";

class ProfileTest : public ::testing::Test {
 protected:
  ScopedMachine machine_;
  // Members are initialised in declaration order, so machine_ exists before its path is taken
  // here.
  std::string file_ = machine_.path("sample.ini");
  void SetUp() override { write_file(file_, kSample); }
  std::string read(const char* section, const char* key, const char* fallback = "dflt",
                   std::uint32_t size = 64, std::uint32_t* answer = nullptr) {
    // One extra byte past size, all '#', so a write beyond the size given is visible.
    std::vector<char> out(size + 1, '#');
    std::uint32_t copied = get_private_profile_string(section, key, fallback, out.data(), size, file_.c_str());
    if (answer) *answer = copied;
    // copied does not count the terminating zero, so the string holds just the value.
    return std::string(out.data(), copied);
  }
  std::string list(const char* section, std::uint32_t size, std::uint32_t* answer) {
    std::vector<char> out(size, '#');
    *answer = get_private_profile_string(section, nullptr, "dflt", out.data(), size, file_.c_str());
    // The whole buffer is kept, with its zero separators and any '#' left untouched.
    return std::string(out.data(), size);
  }
};

TEST_F(ProfileTest, StringsFollowThePlatformRules) {
  struct Case {
    const char* section;
    const char* key;
    const char* fallback;
    std::string expected;
  } cases[] = {
      {"Board", "Name", "d", "Tramond"},             // blanks around key and value dropped
      {"BOARD", "name", "d", "Tramond"},             // case ignored; the first [board] counts
      {"board", "Quoted", "d", "  spaced  "},        // one pair of quotes dropped
      {"board", "Single", "d", "x"},
      {"board", "Half", "d", "\"open"},              // unpaired quote kept
      {"Camera", "model", "d", "Fast"},              // blanks inside brackets dropped
      {"board", "Empty", "d", ""},
      {"board", "Missing", "fallback  ", "fallback"},  // default loses trailing blanks
      {"Nowhere", "Name", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(read(c.section, c.key, c.fallback), c.expected);
  }
  // A null buffer of size 0 copies nothing and answers 0.
  EXPECT_EQ(get_private_profile_string("Board", "Name", "d", nullptr, 0, file_.c_str()), 0u);
}

TEST_F(ProfileTest, LongValuesAreCutToTheBuffer) {
  std::uint32_t answer = 0;
  // A size of 5 holds four characters and the terminator, so Tramond is cut to Tram and the answer
  // is 4.
  EXPECT_EQ(read("Board", "Name", "", 5, &answer), "Tram");
  EXPECT_EQ(answer, 4u);
  char out[4] = {'#', '#', '#', '#'};
  // With room only for the terminator nothing is copied, and the buffer starts with a zero.
  EXPECT_EQ(get_private_profile_string("Board", "Name", "", out, 1, file_.c_str()), 0u);
  EXPECT_EQ(out[0], '\0');
}

TEST_F(ProfileTest, IntegersAreDecimalOrHexWithSign) {
  struct Case {
    const char* key;
    std::uint32_t expected;
  } cases[] = {
      {"Rate", 0x1f},   {"Negative", static_cast<std::uint32_t>(-5)}, {"Plus", 7},
      {"Upper", 0x10},  {"Trailing", 12}, {"Word", 0}, {"Empty", 99}, {"Missing", 99},
  };
  // Trailing=12abc reads 12 from its leading digits, and Word reads 0 since it has none. Empty and
  // Missing both give the default 99. -5 is compared as its uint32_t bit pattern.
  for (const auto& c : cases)
    EXPECT_EQ(get_private_profile_int("Board", c.key, 99, file_.c_str()), c.expected) << c.key;
  // A file that does not exist gives the default, here -1 seen as its unsigned pattern.
  EXPECT_EQ(get_private_profile_int("Board", "Rate", -1, machine_.path("none.ini").c_str()),
            static_cast<std::uint32_t>(-1));
}

TEST_F(ProfileTest, ListsOfSectionsAndKeysEndWithTwoZeros) {
  std::uint32_t answer = 0;
  // Sections are listed as written: camera without its blanks, and both Board and board. The
  // answer 19 counts every byte before the final zero, and the '#' after it shows that nothing
  // past it was written.
  EXPECT_EQ(list(nullptr, 32, &answer).substr(0, 21), std::string("Board\0camera\0board\0\0", 20) + "#");
  EXPECT_EQ(answer, 19u);
  // camera has one key: "Model\0\0" is 7 bytes, so the answer is 6.
  EXPECT_EQ(list("camera", 16, &answer).substr(0, 8), std::string("Model\0\0#", 8));
  EXPECT_EQ(answer, 6u);
  // Cut: as much as fits, then two zeros; the answer is size-2.
  EXPECT_EQ(list(nullptr, 9, &answer), std::string("Board\0c\0\0", 9));
  // With size 9, "Board\0" takes 6 bytes. Only the c of camera fits before the two closing zeros,
  // so the answer is 9 - 2 = 7.
  EXPECT_EQ(answer, 7u);
  // A missing section gives an empty list, just two zeros, and answers 0.
  EXPECT_EQ(list("Absent", 4, &answer).substr(0, 2), std::string("\0\0", 2));
  EXPECT_EQ(answer, 0u);
}

TEST_F(ProfileTest, WritesKeepCommentsAndOrderOfOtherLines) {
  // The key is matched without case and keeps the spelling Rate already in the file; only its
  // value is replaced in place.
  ASSERT_TRUE(write_private_profile_string("BOARD", "rate", "0x00000020", file_.c_str()));
  // A new key goes after the last line of the first camera section, before [board], as the find
  // below checks.
  ASSERT_TRUE(write_private_profile_string("Camera", "Gain", "3", file_.c_str()));
  // A section not yet in the file is appended at its end.
  ASSERT_TRUE(write_private_profile_string("New Section", "Key", "v", file_.c_str()));
  // A null value deletes the key; deleting it again still succeeds.
  ASSERT_TRUE(write_private_profile_string("board", "Word", nullptr, file_.c_str()));
  ASSERT_TRUE(write_private_profile_string("board", "Word", nullptr, file_.c_str()));  // already gone
  std::string text = read_file(file_);
  // The comment and the Name line with its blanks come back unchanged.
  EXPECT_EQ(text.substr(0, 40), "; options of the board\r\n[Board]\r\nName = ");
  EXPECT_NE(text.find("\r\nRate=0x00000020\r\nNegative=-5\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nModel=Fast\r\nGain=3\r\n[board]"), std::string::npos) << text;
  EXPECT_EQ(text.find("Word="), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("[New Section]\r\nKey=v\r\n")) << text;
  // Read back as an integer, the hex value 0x00000020 is 32.
  EXPECT_EQ(get_private_profile_int("board", "Rate", 0, file_.c_str()), 0x20u);
}

TEST_F(ProfileTest, ANullKeyDeletesTheSection) {
  // A null key removes the first camera section, its header and its keys, and leaves the later
  // [board] in place.
  ASSERT_TRUE(write_private_profile_string("camera", nullptr, nullptr, file_.c_str()));
  std::string text = read_file(file_);
  EXPECT_EQ(text.find("camera"), std::string::npos) << text;
  EXPECT_EQ(text.find("Model"), std::string::npos) << text;
  EXPECT_NE(text.find("[board]\r\nName=second"), std::string::npos) << text;
  // A null section is refused.
  EXPECT_FALSE(write_private_profile_string(nullptr, "Key", "v", file_.c_str()));
}

TEST(Profile, WindowsStylePathsAndNewFiles) {
  ScopedMachine machine;
  std::filesystem::create_directories(machine.path("drives/c/Program Files/Maker"));
  // The drive letter and path are matched without case onto the machine's drives/c folder, and the
  // new file gets CRLF lines.
  ASSERT_TRUE(write_private_profile_string("S", "K", "v", "C:\\PROGRAM FILES\\maker\\New.ini"));
  EXPECT_EQ(read_file(machine.path("drives/c/Program Files/Maker/New.ini")), "[S]\r\nK=v\r\n");
  char out[8] = {};
  // Forward slashes and any case reach the same file; the answer 1 is the length of v.
  EXPECT_EQ(get_private_profile_string("s", "k", "", out, sizeof out, "c:/program files/MAKER/new.INI"), 1u);
  EXPECT_STREQ(out, "v");

  // A bare name lives in the Windows folder; a missing folder is not made.
  ASSERT_TRUE(write_private_profile_string("S", "K", "w", "bare.ini"));
  EXPECT_EQ(read_file(machine.path("drives/c/Windows/bare.ini")), "[S]\r\nK=w\r\n");
  // The write fails because the missing folder is not made.
  EXPECT_FALSE(write_private_profile_string("S", "K", "v", "C:\\No\\Such\\Folder\\x.ini"));
  // Deleting a key from a file that cannot exist still answers success.
  EXPECT_TRUE(write_private_profile_string("S", "K", nullptr, "C:\\No\\Such\\Folder\\x.ini"));
}

TEST(Profile, UnixLineEndsStayUnix) {
  ScopedMachine machine;
  std::string file = machine.path("unix.ini");
  write_file(file, "[A]\nx=1\n");
  ASSERT_TRUE(write_private_profile_string("A", "y", "2", file.c_str()));
  // The appended key follows the file's own LF line ends.
  EXPECT_EQ(read_file(file), "[A]\nx=1\ny=2\n");
}

TEST(Profile, ConcurrentWritersOfSeveralProcessesLoseNothing) {
  ScopedMachine machine;
  std::string file = machine.path("shared.ini");
  constexpr int kCount = 40;
  // Two helper processes write kCount keys each into the same file, prefixed first and second,
  // while this process writes the main keys.
  ChildProcess first("plat-helper-registry", {"ini", file, "first", std::to_string(kCount)});
  ChildProcess second("plat-helper-registry", {"ini", file, "second", std::to_string(kCount)});
  for (int i = 0; i < kCount; ++i) {
    std::string key = "main-" + std::to_string(i);
    ASSERT_TRUE(write_private_profile_string("Concurrent", key.c_str(), std::to_string(i).c_str(), file.c_str()));
  }
  EXPECT_TRUE(first.wait_for_line("done", std::chrono::seconds(120)));
  EXPECT_TRUE(second.wait_for_line("done", std::chrono::seconds(120)));
  // Every key of all three writers must read back its own index, so no writer's update was lost to
  // another's.
  for (const char* prefix : {"first", "second", "main"}) {
    for (int i = 0; i < kCount; ++i) {
      std::string key = std::string(prefix) + "-" + std::to_string(i);
      EXPECT_EQ(get_private_profile_int("Concurrent", key.c_str(), -1, file.c_str()), static_cast<std::uint32_t>(i))
          << key;
    }
  }
}

}  // namespace
}  // namespace plat
