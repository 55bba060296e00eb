// Configuration files on their own: what a file must look like, how a value
// list and a section match a device's EEPROM, the result of matching a
// component, and the choice among a board's configurations.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "devmgr/update/CfcConfiguration.h"
#include "devmgr/update/CfcFile.h"
#include "devmgr/update/CfcMatching.h"
#include "platform/support/machine_log.h"
#include "platform/testing/machine_fixture.h"
#include "qellib/QelLog.h"

namespace {

// Parses text the test expects to be well formed, reports the parser's reason when it is not, and
// returns the file either way.
CfcFile Parsed(const std::string& text) {
  CfcFile file;
  std::string why;
  EXPECT_TRUE(file.Parse(text, &why)) << why;
  return file;
}

// The main board of a "Full" board as the simulated EEPROM describes it.
EepromValues FullBoard() {
  // Only these four fields exist on the simulated board; any other name is reported as not found.
  static const std::map<std::string, std::string> kFields = {
      {"CMI", "0x0001"}, {"Board Model", "4097"}, {"Revision", "2"}, {"Issue", "B"}};
  EepromValues values;
  values.byName = [](const std::string& name, std::string* value) {
    const auto found = kFields.find(name);
    if (found == kFields.end()) return false;
    *value = found->second;
    return true;
  };
  values.field8 = "0";
  return values;
}

TEST(CfcMatching, AValueListMatchesEqualItemsAndUpVerAfterALowerItem) {
  const struct {
    const char* value;
    const char* list;
    bool matches;
  } cases[] = {
      {"1.0", "1.0,UP_VER", true},
      {"1.5", "1.0,UP_VER", true},
      {"2.0", "1.0,UP_VER", true},
      {"0.9", "1.0,UP_VER", false},
      {"2.0", "1.0,UP_VER,3.0", false},
      {"3.0", "1.0,UP_VER,3.0", true},
      {"2", "1, up_ver", true},
      {"b", "A,B", true},
      {"C", "A,B", false},
      {"UP_VER", "UP_VER", true},
      {"1", "UP_VER", false},
      {"1", "", false},
      {"", "", false},
  };
  // Items compare without regard to case or blanks around them. UP_VER ending a list matches any
  // value at or above the item before it. With 3.0 after it, 2.0 no longer matches while 3.0 does.
  // Empty values or lists never match, and a lone UP_VER matches only the text UP_VER.
  for (const auto& c : cases) EXPECT_EQ(MatchValueList(c.value, c.list), c.matches) << c.value << " in " << c.list;
}

TEST(CfcMatching, AComponentTakesTheOnlyCompleteSectionTheLastOfSeveralOrTheBestOfTheRest) {
  const std::string kGeneral = "[General]\nVersion=1\n";
  const std::string kComplete1 =
      "[A]\nModule Index=0\nFirmware Index=1\nFile=a.cbf\nRegistry Key=KeyA\nRevision='Revision'1.0,UP_VER\nCMI=0x0001\n";
  const std::string kComplete2 =
      "[B]\nFirmware Index=1\nModule Index=0\nFile=b.cbf\nRevision='Revision'2\nBoard Model=4097,4098\n";
  // A key of no field of the board: never complete, two keys matched.
  const std::string kTwoKeys =
      "[C]\nModule Index=0\nFirmware Index=1\nFile=c.cbf\nRevision='Revision'2\nRegistry Key=KeyC\nNo Such=1\n";
  // This section matches one key besides the revision, which makes it weaker than kTwoKeys when
  // neither section is complete.
  const std::string kOneKey = "[D]\nModule Index=0\nFirmware Index=1\nFile=d.cbf\nRevision='Revision'2\nCMI=0x0002\n";
  // Its revision list starts above the board's revision 2, so it fails on revision.
  const std::string kOtherRevision = "[E]\nModule Index=0\nFirmware Index=1\nFile=e.cbf\nRevision='Revision'3,UP_VER\n";
  // It has no Module Index, so it can match only in part.
  const std::string kWithoutModule = "[F]\nFirmware Index=1\nFile=f.cbf\nRevision='Revision'2\nRegistry Key=KeyF\n";
  const std::string kOtherExtension =
      "[G]\nModule Index=0\nFirmware Index=1\nFile=g.cbf\nRevision='Revision'2\nDrawing Extension=1\n";
  // Firmware Index 2 matches only when index 2 or kAnyFirmwareIndex is asked for.
  const std::string kOtherIndex = "[H]\nModule Index=0\nFirmware Index=2\nFile=h.cbf\nRevision='Revision'2\n";
  const struct {
    std::string sections;
    std::uint32_t index;
    std::uint32_t result;
    const char* file;
    const char* key;
  } cases[] = {
      {kComplete1, 1, kMatchOne, "a.cbf", "KeyA"},
      {kComplete1 + kComplete2, 1, kMatchSeveral, "b.cbf", ""},
      {kComplete2 + kComplete1, 1, kMatchSeveral, "a.cbf", "KeyA"},
      {kOneKey + kTwoKeys, 1, kMatchPartial, "c.cbf", "KeyC"},
      {kTwoKeys + kComplete1, 1, kMatchOne, "a.cbf", "KeyA"},
      {kOneKey + kOtherRevision, 1, kMatchPartial, "d.cbf", ""},
      {kOtherRevision, 1, kMatchNoRevision, "", ""},
      {kWithoutModule, 1, kMatchPartial, "f.cbf", "KeyF"},
      {kOtherExtension, 1, kMatchPartial, "g.cbf", ""},
      {kOtherIndex, 1, kMatchNoSection, "", ""},
      {"", 1, kMatchNoSection, "", ""},
      {kOtherIndex, 2, kMatchOne, "h.cbf", ""},
      {kOtherIndex, kAnyFirmwareIndex, kMatchOne, "h.cbf", ""},
  };
  // Several complete sections give the last of them. A complete section beats any partial one,
  // whichever comes first. Among partial sections, more matched keys win, so c.cbf beats d.cbf.
  // Revision failures alone give kMatchNoRevision, and no section with the index gives
  // kMatchNoSection; both leave the file and key empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sections);
    const ComponentMatch match = MatchComponentSection(Parsed(kGeneral + c.sections), c.index, FullBoard());
    EXPECT_EQ(match.result, c.result);
    EXPECT_EQ(match.file, c.file);
    EXPECT_EQ(match.registryKey, c.key);
  }
}

TEST(CfcMatching, AFileIsMalformedByItsTextAndItsValuesAreCutToTheirFields) {
  const struct {
    std::string text;
    const char* why;
  } malformed[] = {
      {"[General\nVersion=1\n", "a section name is not closed (line 1)"},
      {"Version=1\n[General]\n", "a line stands outside any section (line 1)"},
      {"[General]\nVersion\n", "a line has no \"=\" (line 2)"},
      {"[General]\n=1\n", "a line has no key (line 2)"},
      {std::string("[General]\nName config=a\0b\n", 26), "holds a NUL byte (line 0)"},
      {"[General]\nName config=" + std::string(kMaxCfcFileBytes, 'x'), "larger than 1048576 bytes (line 0)"},
  };
  for (const auto& c : malformed) {
    CfcFile file;
    std::string why;
    EXPECT_FALSE(file.Parse(c.text, &why));
    EXPECT_EQ(why, c.why);
  }
  // Comments and blank lines are skipped, CR LF endings and blanks around names and values are
  // trimmed, and a value is split only at its first "=".
  const CfcFile file = Parsed(
      "; a comment\r\n\r\n[ General ]\r\nVersion = 0x10 \r\nName config=Standard Firmware = new\r\n"
      "version=2\r\nPriority=-3x\r\n[general]\r\nVersion=7\r\n");
  // 0x10 reads as 16. The lookup finds the first General section and its first Version, not the
  // later version=2 or Version=7.
  EXPECT_EQ(file.Integer("GENERAL", "Version", 0), 16);
  EXPECT_EQ(file.Text("General", "Name config"), "Standard Firmware = new");
  // "-3x" reads as -3, the digits before the first other character.
  EXPECT_EQ(file.Integer("General", "Priority", 5), -3);
  EXPECT_EQ(file.Integer("General", "Missing", 5), 5);
  // The two headers, which differ only in case and blanks, stay two separate sections.
  EXPECT_EQ(file.Sections().size(), 2u);

  // The fixture and the loaded log let the cut below be found afterwards in the machine log.
  plat::testing::ScopedMachine machine;
  ASSERT_TRUE(LoadQelLog());
  char field[8];
  CopyCfcValue(field, sizeof field, "1234567", "Name config", "C:\\a.cfc");
  EXPECT_STREQ(field, "1234567");
  // A field of 8 bytes holds 7 characters, so 123456789 is cut to 1234567 and the cut is logged.
  CopyCfcValue(field, sizeof field, "123456789", "Name config", "C:\\a.cfc");
  EXPECT_STREQ(field, "1234567");
  UnloadQelLog();
  EXPECT_NE(plat::support::read_machine_log().find("Name config of C:\\a.cfc is longer than 7 characters and is cut"),
            std::string::npos);
}

TEST(CfcMatching, AForcedIdOrTheStoredIdOrPathChoosesOverDefault) {
  const struct {
    const char* what;
    std::uint32_t forced, storedId;
    const char* storedPath;
    std::uint32_t chosen;
    bool chose;
  } cases[] = {
      // Offered in order: 0 default id 5; 1 id 7 "b.cfc"; 2 default id 9; 3 id 7 "d.cfc".
      {"nothing stored: the last default", 0, 0, "", 2, true},
      {"the forced id: its last configuration", 7, 0, "", 3, true},
      {"a forced id no file has: the last default", 8, 5, "", 2, true},
      {"a forced id leaves the stored id aside", 9, 7, "", 2, true},
      {"the stored id", 0, 5, "", 0, true},
      {"the stored path", 0, 0, "b.cfc", 1, true},
      {"a path compared exactly", 0, 0, "B.cfc", 2, true},
  };
  // A forced id that some entry has beats the stored id, and a stored id or path beats the
  // defaults. Otherwise the last default offered is chosen.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CfcConfigEntry entries[4] = {};
    const std::uint32_t ids[] = {5, 7, 9, 7};
    const char* paths[] = {"a.cfc", "b.cfc", "c.cfc", "d.cfc"};
    ConfigurationChooser chooser(c.forced, c.storedId, c.storedPath);
    for (std::uint32_t i = 0; i < 4; ++i) {
      entries[i].id = ids[i];
      std::snprintf(entries[i].path, sizeof entries[i].path, "%s", paths[i]);
      // Entries at even indices are offered as defaults, which are ids 5 and 9.
      chooser.Offer(i, &entries[i], i % 2 == 0);
    }
    EXPECT_EQ(chooser.Chose(), c.chose);
    EXPECT_EQ(chooser.Index(), c.chosen);
    // A chosen entry that is not a default is also marked with kPriorityChosen.
    if (c.chosen % 2 == 1) {
      EXPECT_EQ(entries[c.chosen].priority, kPriorityChosen);
    }
  }
  // A chooser offered no default and nothing stored chooses nothing.
  ConfigurationChooser none(0, 0, "");
  CfcConfigEntry entry{};
  none.Offer(0, &entry, false);
  EXPECT_FALSE(none.Chose());
}

}  // namespace
