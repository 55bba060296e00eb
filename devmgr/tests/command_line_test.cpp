// The command line: switches by their first character, module names, the
// configuration file's path and its resolution against the program's folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "devmgr/CommandLine.h"
#include "devmgr/tests/switch_letters.h"
#include "platform/testing/machine_fixture.h"

namespace {

// One parsing case: the line, then the module name, configuration id, switch letters and start
// flags that parsing it must give.
struct Switches {
  const char* line;
  const char* module;
  std::int32_t id;
  const char* set;  // x t u n(unattended) q(quiet) s h p
  std::uint32_t flags;
};

// The cases show that /s sets n, q and s with kStartSilent, /f sets only n and q, and /u adds n.
// An apostrophe or a space ends a /b name, a later /b or /i replaces an earlier one, and a /i
// without a number keeps the earlier id. Upper-case switches set nothing, and tokens need no
// spaces between them.
TEST(CommandLineTest, EachTokenIsReadByItsFirstCharacterAndLaterOnesOverride) {
  const Switches cases[] = {
      {"/bOrmel /s", "Ormel", 0, "nqs", kStartSilent},
      {"/bOrmel /f", "Ormel", 0, "nq", 0},
      {"/u /bOrmel", "Ormel", 0, "un", 0},
      {"/bOrmel x /p", "Ormel", 0, "p", 0},
      {"/bOrm'el", "Orm", 0, "", 0},
      {"/b Ormel", "", 0, "", 0},
      {"/b'Ormel /bAll", "All", 0, "", 0},
      {"/bOne /bTwo", "Two", 0, "", 0},
      {"/X /T /S /U /bA", "A", 0, "", 0},
      {"/x/t/h/p/i42/bA", "A", 42, "xthp", 0},
      {"/i-3 /inope", "", -3, "", 0},
      {"/i7 /i8", "", 8, "", 0},
      {"x /bA", "A", 0, "x", 0},
      {"", "", 0, "", 0},
      {"//// /", "", 0, "", 0},
  };
  for (const Switches& c : cases) {
    SCOPED_TRACE(c.line);
    // The program folder is empty because none of these lines names a configuration file.
    const VarnisCommandLine line = ParseCommandLine(c.line, "");
    EXPECT_EQ(line.deviceModuleName, c.module);
    EXPECT_EQ(line.configurationId, c.id);
    EXPECT_EQ(SwitchLetters(line), c.set);
    EXPECT_EQ(line.startFlags, c.flags);
  }
  // A module name of 300 characters is cut to its first 260.
  EXPECT_EQ(ParseCommandLine("/b" + std::string(300, 'M'), "").deviceModuleName, std::string(260, 'M'));
}

// The program's name, quoted or not, is dropped along with the spaces after it, so a line holding
// only that name, or nothing, has no arguments.
TEST(CommandLineTest, TheArgumentsFollowTheProgramsName) {
  EXPECT_EQ(ArgumentsOfCommandLine("Varnis.exe /bOrmel /s"), "/bOrmel /s");
  EXPECT_EQ(ArgumentsOfCommandLine("\"C:\\Program Files\\Varnis.exe\"   /bOrmel"), "/bOrmel");
  EXPECT_EQ(ArgumentsOfCommandLine("  /work/bin/Varnis.exe"), "");
  EXPECT_EQ(ArgumentsOfCommandLine(""), "");
}

TEST(CommandLineTest, AConfigurationFileResolvesAgainstTheProgramsFolder) {
  plat::testing::ScopedMachine machine;
  std::filesystem::create_directories(machine.path("program"));
  plat::testing::write_file(machine.path("program/myconfig.ini"), "");
  plat::testing::write_file(machine.path("program/My Config.ini"), "");
  // The trailing backslash lets the expected paths be built by plain concatenation.
  const std::string folder = machine.path("program") + "\\";
  const struct {
    const char* path;
    std::string resolved;
  } paths[] = {
      {"myconfig.ini", folder + "myconfig.ini"},
      {"..\\myconfig.ini", folder + "myconfig.ini"},
      {"..\\x.ini", "x.ini"},
      {" .\\/ x.ini", "x.ini"},
      {"sub\\x.ini", "sub\\x.ini"},
      {"C:\\cfg\\a.ini", "C:\\cfg\\a.ini"},
      {"d:/cfg/a.ini", "d:/cfg/a.ini"},
      {"C:", "C:"},
      {"1:\\a.ini", "1:\\a.ini"},
      {"", ""},
  };
  // Leading "..\", ".\", "/" and spaces are stripped first. A name found in the program folder
  // then resolves there, a name not found stays stripped, and a path with a drive letter passes
  // unchanged.
  for (const auto& p : paths) {
    SCOPED_TRACE(p.path);
    EXPECT_EQ(ResolveConfigurationPath(p.path, folder), p.resolved);
  }
  // Without a program folder a relative path stays as it was shortened.
  EXPECT_EQ(ResolveConfigurationPath("..\\myconfig.ini", ""), "myconfig.ini");

  // From the command line: the rest of the token, or the quoted part.
  EXPECT_EQ(ParseCommandLine("/bA /cmyconfig.ini /s", folder).configurationFile, folder + "myconfig.ini");
  EXPECT_EQ(ParseCommandLine("/c..\\x.ini", folder).configurationFile, "x.ini");
  EXPECT_EQ(ParseCommandLine("/c\"My Config.ini\" /s", folder).configurationFile, folder + "My Config.ini");
  // A quote that is never closed takes the rest of the line.
  EXPECT_EQ(ParseCommandLine("/c\"C:\\My Files\\a.ini", folder).configurationFile, "C:\\My Files\\a.ini");
  // A later /c with nothing after it clears the path an earlier /c gave.
  EXPECT_EQ(ParseCommandLine("/cC:\\a.ini /c", folder).configurationFile, "");
  // A 300-character path is cut to 259 characters, one fewer than a module name.
  EXPECT_EQ(ParseCommandLine("/c" + std::string(300, 'k'), folder).configurationFile, std::string(259, 'k'));
}

}  // namespace
