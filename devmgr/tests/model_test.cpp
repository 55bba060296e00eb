// The object model over a device-control module: boards, sub-devices and
// components as the module reports them, within the model's limits; the
// device lock; firmware states; the board configuration in ini files. The
// module is the tests' own (fake_module.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "devmgr/boards/DeviceModule.h"
#include "devmgr/report/SysInfo.h"
#include "devmgr/tests/varnis_test_support.h"
#include "platform/support/machine_log.h"
#include "platform/win/machine/errors.h"
#include "platform/win/loader/library.h"
#include "platform/win/machine/paths.h"
#include "platform/win/registry/profile.h"
#include "platform/win/registry/registry.h"
#include "qellib/QelLog.h"
#include "tools/mkfirmware/firmware_file.h"

namespace {

using namespace varnis_test;

// Each test's module is built inside a scoped machine. Members are constructed in declaration
// order, so machine_ exists before recorded_ and module_, and module_ is destroyed first.
class FakeModel : public ::testing::Test {
 protected:
  plat::testing::ScopedMachine machine_;
  // recorded_ gives, as strings, the events the code under test raised, such as error boxes; its
  // Ui() is passed wherever a window is asked for.
  RecordedApp recorded_;
  DeviceModule module_;

  // The result is the number of boards the model kept, e.g. 2 for "Boards=2" and 16 for
  // "Boards=20". Later tests change the module's answers mid-test by rewriting fake-module.ini
  // with a "[Module]" header and the same kind of text.
  std::uint32_t Load(const std::string& settings) {
    LinkFakeModule(machine_, settings);
    return module_.Load(kFakeModule, 0);
  }
  std::string Ini() const { return machine_.path("config.ini"); }
  // On failure, ASSERT_TRUE inside a helper returning void ends only this helper, not the calling
  // test.
  void Write(const char* section, const char* key, const char* value) {
    ASSERT_TRUE(plat::write_private_profile_string(section, key, value, Ini().c_str()));
  }
};

TEST_F(FakeModel, BoardsAreNamedByTheirFirstSubDeviceAndTheirChildrenBelowThem) {
  // Three sub-devices per board give two children, because the first sub-device is the board
  // itself. Board numbers in names start at 1, so board 1 is "Fake_2".
  ASSERT_EQ(Load("Boards=2\nSubDevices=3\nSections=2\n"), 2u);
  EXPECT_STREQ(module_.BaseName(), "Fake");
  EXPECT_STREQ(module_.GetEnvVarName(0), "FAKEVKMDIR");
  EXPECT_TRUE(module_.HasBoards());
  BaseBoard* second = module_.GetBoard(1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(module_.GetBoard(2), nullptr);
  EXPECT_STREQ(second->Name(), "Fake_2");
  ASSERT_EQ(second->ChildCount(), 2u);
  EXPECT_STREQ(second->GetChild(1)->Name(), "Fake_2 --> Fake Sub 2");
  // The child at index 1 is sub-device 2, because sub-device 0 is the board.
  EXPECT_EQ(second->GetChild(1)->SubIndex(), 2u);
  EXPECT_EQ(second->GetChild(2), nullptr);
  // A child has no children of its own.
  EXPECT_EQ(second->GetChild(0)->GetChild(0), nullptr);
  EXPECT_EQ(second->FlashComponentCount(), 2u);
  EXPECT_STREQ(second->GetFlashComponent(1)->Name(), "Section 1");
  ASSERT_NE(second->GetEepromComponent(), nullptr);
  // With no "Fields=" setting, the EEPROM component has three fields.
  EXPECT_EQ(second->GetEepromComponent()->FieldCount(), 3u);
  EXPECT_EQ(second->InterfaceVersion(), 1u);

  // The first report call, with 1 and 1, starts a new line indented by four spaces. The second,
  // with 0 and 0 and two texts, continues that line with them separated by a space.
  ASSERT_TRUE(module_.WriteReport(1, 1, "line"));
  EXPECT_EQ(plat::testing::read_file(machine_.path("fake/bin/report.txt")), "\r\n    line   ");
  ASSERT_TRUE(module_.WriteReport(0, 0, "a", "b"));
  EXPECT_EQ(plat::testing::read_file(machine_.path("fake/bin/report.txt")), "\r\n    line   a b  ");

  // Unload returns the count of boards it released and drops the table and the boards; the fake
  // module logs "close".
  EXPECT_EQ(module_.Unload(), 2u);
  EXPECT_EQ(module_.Table(), nullptr);
  EXPECT_EQ(module_.GetBoard(0), nullptr);
  EXPECT_NE(FakeLog(machine_).find("close"), std::string::npos);
}

TEST_F(FakeModel, AModuleWithoutBoardsIsUnloadedAndOneBoardHasNoChildren) {
  // A load that finds no boards returns 0 and leaves the module unloaded, so Table() is null.
  EXPECT_EQ(Load("Boards=0\n"), 0u);
  EXPECT_EQ(module_.BoardCount(), 0u);
  EXPECT_EQ(module_.Table(), nullptr);
  plat::testing::write_file(machine_.path("fake-module.ini"), "[Module]\nBoards=1\nSubDevices=1\n");
  // The same DeviceModule loads again after the settings change. A single sub-device is the board
  // itself, so there are no children.
  ASSERT_EQ(module_.Load(kFakeModule, 0), 1u);
  EXPECT_EQ(module_.GetBoard(0)->ChildCount(), 0u);
  // A module file that does not exist loads as zero boards.
  EXPECT_EQ(module_.Load("NoSuchModule.VKM", 0), 0u);
}

TEST_F(FakeModel, WhatTheModuleReportsBeyondTheModelsLimitsIsLeftOut) {
  // Counts past the model's limits are cut: 20 boards to 16, 19 children to 16, 35 sections to 30
  // and two EEPROM components to one. The reported counts stay readable.
  ASSERT_EQ(Load("Boards=20\nSubDevices=20\nSections=35\nEepromComponents=2\n"), 16u);
  EXPECT_EQ(module_.BoardCount(), 16u);
  BaseBoard* last = module_.GetBoard(15);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->ChildCount(), 16u);
  EXPECT_EQ(last->FlashSectionsReported(), 35u);
  EXPECT_EQ(last->FlashComponentCount(), 30u);
  EXPECT_EQ(last->GetFlashComponent(30), nullptr);
  EXPECT_EQ(last->EepromComponentsReported(), 2u);
  EXPECT_NE(last->GetEepromComponent(), nullptr);
  // Children get the same 30-section cut.
  EXPECT_EQ(last->GetChild(15)->FlashComponentCount(), 30u);
}

TEST_F(FakeModel, AConnectAnswering70TakesNoLockAndGoesOnAndOtherStatusesStopTheAccess) {
  // Connect status 70 counts as a connection without a lock, so LockDevice answers 0 and the
  // EEPROM is read.
  ASSERT_EQ(Load("ConnectStatus=70\n[Board0]\nCMI=A1\n"), 1u);
  Board* board = module_.GetBoard(0);
  EXPECT_EQ(board->LockDevice(true), 0u);
  EXPECT_TRUE(board->CanConnect());
  EXPECT_STREQ(board->GetEepromComponent()->GetValueText(0), "A1");
  // Status 84 comes back from LockDevice and stops every access that follows.
  plat::testing::write_file(machine_.path("fake-module.ini"), "[Module]\nConnectStatus=84\n");
  EXPECT_EQ(board->LockDevice(true), 84u);
  EXPECT_FALSE(board->CanConnect());
  // A failed read keeps the value read before, "A1".
  EXPECT_FALSE(board->GetEepromComponent()->ReadValues(kAllFields));
  EXPECT_STREQ(board->GetEepromComponent()->GetValueText(0), "A1");
  EXPECT_EQ(board->GetFlashComponent(0)->Refresh(), 0u);
  // With the device unreachable, Refresh yields 0 and the state is kStateUnreadable.
  EXPECT_EQ(board->GetFlashComponent(0)->GetFirmwareState(nullptr, true), kStateUnreadable);
}

TEST_F(FakeModel, EepromFieldsAreWrittenAndVerifiedAndFoundByName) {
  ASSERT_EQ(Load("[Board0]\nCMI=A1\nBoard Model=Full\n"), 1u);
  EepromComponent* eeprom = module_.GetBoard(0)->GetEepromComponent();
  // Field names are found regardless of case.
  EXPECT_EQ(eeprom->FindField("board model"), 1u);
  EXPECT_EQ(eeprom->FindField("Nothing"), kNoField);
  // Setting a text marks the field modified, and the mark stays until a verified write succeeds.
  eeprom->SetValueText(2, "x1234");
  EXPECT_TRUE(eeprom->IsModified(2));
  EXPECT_TRUE(eeprom->WriteValue(2, 1));
  EXPECT_FALSE(eeprom->IsModified(2));
  EXPECT_TRUE(eeprom->ReadValues(2));
  EXPECT_STREQ(eeprom->GetValueText(2), "x1234");
  // Field 3 lies past the three fields, so reading it fails and its field info gives
  // kStatusZeroSize, as a null buffer does for a valid field.
  EXPECT_FALSE(eeprom->ReadValues(3));
  EepromFieldTemplate row{};
  EXPECT_EQ(eeprom->GetFieldInfo(3, &row, sizeof row), kStatusZeroSize);
  EXPECT_EQ(eeprom->GetFieldInfo(0, nullptr, sizeof row), kStatusZeroSize);
  EXPECT_TRUE(eeprom->IsEditable(0));
  // This module has no fields 3 and 4: their version text is empty.
  char version[8] = "x";
  EXPECT_TRUE(eeprom->GetVersionText(version, sizeof version, nullptr));
  EXPECT_STREQ(version, "");
  // A buffer size of 0 makes GetVersionText fail.
  EXPECT_FALSE(eeprom->GetVersionText(version, 0, nullptr));
}

TEST_F(FakeModel, ASectionWhoseStateTheModuleDoesNotComputeStaysZeroWithoutAWindow) {
  // With Attributes=0 the module is asked for the state only when a window is given. Without a
  // window the state is 0 and the log has no "state" call.
  ASSERT_EQ(Load("Attributes=0\nStateValue=24\n"), 1u);
  FlashComponent* section = module_.GetBoard(0)->GetFlashComponent(0);
  EXPECT_EQ(section->GetFirmwareState(nullptr, true), 0u);
  EXPECT_EQ(FakeLog(machine_).find("state"), std::string::npos);
  EXPECT_EQ(section->GetFirmwareState(&recorded_.Ui(), true), 24u);
  EXPECT_NE(FakeLog(machine_).find("state 0 0 0"), std::string::npos);
  std::string text = "old";
  // CheckFirmware without a window returns false and empties the text, yet still marks the board
  // as checked.
  EXPECT_FALSE(module_.GetBoard(0)->CheckFirmware(nullptr, &text));
  EXPECT_EQ(text, "");
  EXPECT_TRUE(module_.GetBoard(0)->FirmwareChecked());
}

TEST_F(FakeModel, TheFirmwareCheckNamesTheFirstDifferingSectionAndItsStateBits) {
  ASSERT_EQ(Load("Sections=2\nStateValue=536\n"), 1u);
  std::string text;
  EXPECT_TRUE(module_.GetBoard(0)->CheckFirmware(nullptr, &text));
  // 536 = 0x218: the backup is used, the header and the content differ.
  EXPECT_EQ(text, "Section 0:The backup is used.:Header is different.:Content is different.");
  // When 0x400 is set, the other bits (here 0x18) add no text.
  EXPECT_EQ(FirmwareStatusText(0x400 | 0x18), ":Board has not been configured.");
  // Each of the five set bits of 0x1C6 adds its own colon-led text, in a fixed order.
  EXPECT_EQ(FirmwareStatusText(0x1C6), ":Older version.:Newer version.:Older date.:Newer date.:Checksum mismatch.");
  // 1048 is 0x418, and the resulting text has no "Section 0" prefix.
  plat::testing::write_file(machine_.path("fake-module.ini"), "[Module]\nSections=2\nStateValue=1048\n");
  EXPECT_TRUE(module_.GetBoard(0)->CheckFirmware(&recorded_.Ui(), &text));
  EXPECT_EQ(text, ":Board has not been configured.");
}

TEST_F(FakeModel, AComponentSectionWritesTheDescriptionAlignedAtItsColons) {
  ASSERT_EQ(Load("[Board0]\nCMI=A1\n"), 1u);
  const std::string path = machine_.path("section.txt");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // Given true, the first call writes the "Firmware:" heading. kComponentCurrent nests the values
  // under "Current", eight spaces deeper. kComponentUpdatedWithoutDescription writes only "Updated
  // [<text>]". Labels are padded to 15 characters so their colons line up.
  SysInfo::WriteComponentSection(file, module_.GetBoard(0)->GetFlashComponent(0), true, kComponentPlain, nullptr);
  SysInfo::WriteComponentSection(file, module_.GetBoard(0)->GetFlashComponent(0), false, kComponentCurrent, nullptr);
  SysInfo::WriteComponentSection(file, module_.GetBoard(0)->GetFlashComponent(0), false,
                                 kComponentUpdatedWithoutDescription, "YES");
  // The board section writes a separator, the board's name and each EEPROM field padded to 30
  // characters. A field with no value ends in " :".
  SysInfo::WriteBoardSection(file, module_.GetBoard(0)->GetEepromComponent(), "Fake_1", false);
  std::fclose(file);
  EXPECT_EQ(plat::testing::read_file(path),
            "\r\n\r\n    Firmware:   "
            "\r\n        Name: Section 0   "
            "\r\n        " + Padded("Version", 15) + ":1.2   "
            "\r\n        " + Padded("Board", 15) + ":0   "
            "\r\n   "
            "\r\n        Name: Section 0   "
            "\r\n            Current   "
            "\r\n                " + Padded("Version", 15) + ":1.2   "
            "\r\n                " + Padded("Board", 15) + ":0   "
            "\r\n   "
            "\r\n            Updated [YES]   "
            "\r\n\r\n    ----------------------------------------------------------------------------   "
            "\r\n\r\n    Name: Fake_1   "
            "\r\n\r\n    Information:   "
            "\r\n        -" + Padded("CMI", 30) + " :A1   "
            "\r\n        -" + Padded("Board Model", 30) + " :   "
            "\r\n        -" + Padded("Serial Number", 30) + " :   ");
}

TEST_F(FakeModel, DefaultsLeaveReservedFieldsAloneAndFieldsOthersLinkToUnmodified) {
  // Field 0, which field 2 links to, takes "D0" yet stays unmodified. Field 1, with Kind=10, keeps
  // "Full" and ignores its default "X". Field 2 has no default and keeps "7". Only field 3
  // changes, from "B" to "A", and becomes modified.
  ASSERT_EQ(Load("Fields=4\n[Field0]\nDefault=D0\n[Field1]\nKind=10\nDefault=X\n[Field2]\nLink=0\n"
                 "[Field3]\nName=Issue\nDefault=A\n"
                 "[Board0]\nCMI=C1\nBoard Model=Full\nSerial Number=7\nIssue=B\n"),
            1u);
  EepromComponent* eeprom = module_.GetBoard(0)->GetEepromComponent();
  ASSERT_TRUE(eeprom->LoadDefaults());
  const struct {
    const char* text;
    bool modified;
  } expected[] = {{"D0", false}, {"Full", false}, {"7", false}, {"A", true}};
  for (std::uint32_t field = 0; field < 4; ++field) {
    EXPECT_STREQ(eeprom->GetValueText(field), expected[field].text) << field;
    EXPECT_EQ(eeprom->IsModified(field), expected[field].modified) << field;
  }
}

TEST_F(FakeModel, AWriteIsVerifiedCaseAsideAndReadingAllStopsAtTheFirstFailingField) {
  // UpperReadBack makes the module return written text in upper case. Field 2 is read-only, so it
  // reads back its old value.
  const std::string fields = "Fields=4\nUpperReadBack=1\n[Field2]\nReadOnly=1\n[Field3]\nName=Issue\n"
                             "[Board0]\nCMI=ab12\nSerial Number=7\nIssue=b\n";
  ASSERT_EQ(Load(fields), 1u);
  EepromComponent* eeprom = module_.GetBoard(0)->GetEepromComponent();
  eeprom->SetValueText(0, "cd34");
  EXPECT_TRUE(eeprom->WriteValue(0, 1));  // read back as "CD34"
  // The verification ignores case, so the write succeeds and clears the mark.
  EXPECT_FALSE(eeprom->IsModified(0));
  eeprom->SetValueText(2, "8");
  EXPECT_FALSE(eeprom->WriteValue(2, 1));  // read back as "7"
  EXPECT_TRUE(eeprom->IsModified(2));
  // With 0 as the second argument, the write returns true although the read-back still differs.
  EXPECT_TRUE(eeprom->WriteValue(2, 0));

  // ReadStatus=62 makes reads of field 1 fail. The log is removed so that only the reads below are
  // compared.
  plat::testing::write_file(machine_.path("fake-module.ini"), "[Module]\n" + fields + "[Field1]\nReadStatus=62\n");
  std::filesystem::remove(machine_.path("fake-module.log"));
  eeprom->SetValueText(1, "kept");
  // A single failed read keeps the field's text.
  EXPECT_FALSE(eeprom->ReadValues(1));
  EXPECT_STREQ(eeprom->GetValueText(1), "kept");
  eeprom->SetValueText(3, "local");
  // Reading all fields uses one connection for the whole call. It stops at field 1, which fails
  // and is left empty, and it never reads fields 2 and 3, so field 3 keeps its local text and its
  // mark.
  EXPECT_FALSE(eeprom->ReadValues(kAllFields));
  EXPECT_STREQ(eeprom->GetValueText(0), "CD34");
  EXPECT_STREQ(eeprom->GetValueText(1), "");
  EXPECT_STREQ(eeprom->GetValueText(3), "local");
  EXPECT_TRUE(eeprom->IsModified(3));
  EXPECT_EQ(FakeLog(machine_), "connect 0 0\neeprom read 0 0 1\ndisconnect 0 0\n"
                               "connect 0 0\neeprom read 0 0 0\neeprom read 0 0 1\ndisconnect 0 0\n");
}

TEST_F(FakeModel, VersionTextsValidationAndTheChosenFile) {
  ASSERT_EQ(Load("Fields=17\n[Field0]\nReject=bad\n[Field3]\nName=Issue\n[Field4]\nName=Revision\n"
                 "[Field6]\nName=LowIssue\n[Field14]\nName=XIO Issue\n[Field16]\nName=xio revision\n"
                 "[Board0]\nIssue=A\nRevision=02\nLowIssue=L\nXIO Issue=C\nxio revision=05\n"),
            1u);
  // A version text joins the Issue and Revision values, e.g. "A" and "02" into "A02". A prefix
  // such as "XIO " picks fields named with it, in any case, and null acts as no prefix. Size 3
  // cannot hold "A02" and its terminator, so the call fails and leaves "A0"; size 4 holds "C05"
  // exactly.
  const EepromComponent* eeprom = module_.GetBoard(0)->GetEepromComponent();
  const struct {
    const char* prefix;
    std::uint32_t size;
    bool fits;
    const char* text;
  } versions[] = {
      {nullptr, 16, true, "A02"}, {"", 16, true, "A02"},  {"XIO ", 16, true, "C05"},
      {"Low", 16, true, ""},      {nullptr, 3, false, "A0"}, {"XIO ", 4, true, "C05"},
  };
  for (const auto& v : versions) {
    char text[16] = "-";
    EXPECT_EQ(eeprom->GetVersionText(text, v.size, v.prefix), v.fits) << (v.prefix ? v.prefix : "null") << v.size;
    EXPECT_STREQ(text, v.text) << (v.prefix ? v.prefix : "null") << v.size;
  }
  // Reject=bad makes the module refuse that text for field 0.
  EXPECT_FALSE(eeprom->ValidateValue(0, "bad"));
  EXPECT_TRUE(eeprom->ValidateValue(0, "good"));

  EepromComponent* writable = module_.GetBoard(0)->GetEepromComponent();
  writable->SetFile("C:\\Images\\board 1.eep");
  EXPECT_STREQ(writable->FilePath(), "C:\\Images\\board 1.eep");
  EXPECT_STREQ(writable->FileName(), "board 1.eep");
  // A 300-character path is cut to 260. Its name, after "C:\", keeps 257 characters (260 less
  // three).
  writable->SetFile(("C:\\" + std::string(300, 'x')).c_str());
  EXPECT_EQ(std::strlen(writable->FilePath()), 260u);
  EXPECT_EQ(std::strlen(writable->FileName()), 257u);
}

TEST_F(FakeModel, ASectionsFileNamesAndItsHeaderAgainstTheRegistrysCopy) {
  ASSERT_EQ(Load(""), 1u);
  FlashComponent* section = module_.GetBoard(0)->GetFlashComponent(0);
  const std::string longest(260, 'f');
  // A path of 260 characters is the longest accepted. A 261-character path fails and the previous
  // path stays.
  EXPECT_TRUE(section->SetFirmwareFile(longest.c_str(), kFileNameKindPath));
  EXPECT_FALSE(section->SetFirmwareFile((longest + "f").c_str(), kFileNameKindPath));
  EXPECT_EQ(section->GetFileName(kFileNameKindPath), longest);
  ::setenv("FAKEVKMDIR", "C:\\Fake Driver", 1);
  // A configuration file name is placed in the directory named by FAKEVKMDIR, joined with a
  // backslash.
  EXPECT_TRUE(section->SetFirmwareFile("main.cbf", kFileNameKindConfiguration));
  EXPECT_STREQ(section->GetFileName(kFileNameKindConfiguration), "C:\\Fake Driver\\main.cbf");
  // Kind 3 is refused and has no name.
  EXPECT_FALSE(section->SetFirmwareFile("main.cbf", 3));
  EXPECT_EQ(section->GetFileName(3), nullptr);

  std::uint32_t result = 0;
  // Without the file, the comparison returns nonzero with result 8.
  EXPECT_NE(section->CompareRegistryHeader(&result), 0);
  EXPECT_EQ(result, 8u);
  // The file is there, the registry's copy is not: this module answers 70.
  const std::string file = plat::native_path("C:\\Fake Driver\\main.cbf");
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  std::string error;
  ASSERT_TRUE(mkfirmware::write_firmware_file(file, mkfirmware::default_firmware_recipe(plat::board::FpgaKind::kXio),
                                              &error))
      << error;
  EXPECT_EQ(section->CompareRegistryHeader(&result), 0);
  EXPECT_EQ(result, 24u);
}

TEST_F(FakeModel, DeviceParametersAModuleDoesNotAnswer) {
  ASSERT_EQ(Load(""), 1u);
  BaseBoard* board = module_.GetBoard(0);
  // This module answers parameter 13 only, and refuses every write with 70.
  std::uint32_t openers = 7;
  // GetOtherOpeners returns 0 and overwrites the count of 7 with 0.
  EXPECT_EQ(board->GetOtherOpeners(&openers), 0u);
  EXPECT_EQ(openers, 0u);
  EXPECT_EQ(board->GetParameter33(), 70u);
  EXPECT_EQ(module_.GetParameter6(), 0u);
  EXPECT_EQ(module_.GetParameter7(), 0u);
  EXPECT_EQ(module_.SetParameter0x80000002(1), 70u);
  EXPECT_FALSE(board->FirmwareLoadedByHand());
  EXPECT_EQ(board->WriteMultiFirmwareConfig(true), 0u);
}

TEST(ModuleFiles, TheFirst30ModuleFilesByNameAreKept) {
  plat::testing::ScopedMachine machine;
  namespace fs = std::filesystem;
  fs::create_directories(plat::system_dir());
  const std::string module = plat::testing::sibling_program("varnis-fake-module");
  // Links are made from 30 down to 0 with alternating lower- and upper-case names, so creation
  // order differs from name order.
  for (int i = 30; i >= 0; --i) {
    char name[16];
    std::snprintf(name, sizeof name, i % 2 == 0 ? "m%02d.vkm" : "M%02d.VKM", i);
    fs::create_symlink(module, fs::path(plat::system_dir()) / name);
  }
  // Neither a text file nor a directory ending in .vkm is counted, so 31 modules are found.
  plat::testing::write_file(plat::system_dir() + "/readme.txt", "no module");
  fs::create_directories(plat::system_dir() + "/Folder.vkm");
  ASSERT_TRUE(LoadQelLog());
  // Names come back ordered regardless of case (m00, M01, … M29), so m30 is the one dropped.
  const std::vector<std::string> names = FindDeviceModules(30);
  UnloadQelLog();
  ASSERT_EQ(names.size(), 30u);
  EXPECT_EQ(names.front(), "m00.vkm");
  EXPECT_EQ(names[1], "M01.VKM");
  EXPECT_EQ(names.back(), "M29.VKM");
  // The log line is read after UnloadQelLog.
  EXPECT_NE(plat::support::read_machine_log().find("Varnis, 31 device-control modules found, the first 30 kept"),
            std::string::npos);
}

class BoardConfiguration : public FakeModel {
 protected:
  void SetUp() override {
    // Every test here starts with two boards: board 0 with CMI AB12 and model Full, board 1 with
    // CD34 and Dual.
    ASSERT_EQ(Load("Boards=2\n[Board0]\nCMI=AB12\nBoard Model=Full\n[Board1]\nCMI=CD34\nBoard Model=Dual\n"), 2u);
  }
};

TEST_F(BoardConfiguration, ACmiDifferingOnlyInCasePassesAndAnotherIsRefusedWithItsMessage) {
  Board* board = module_.GetBoard(0);
  // A CMI and a model that differ only in case still match, and the file's default id 9 is taken.
  Write("Fake.VKM", "CMI", "ab12");
  Write("Fake.VKM", "Board Model", "FULL");
  Write("Fake.VKM", "Default CFC file Id", "9");
  EXPECT_EQ(board->CheckBoardConfiguration("Fake.VKM", Ini().c_str(), true, false), 0u);
  EXPECT_EQ(board->DefaultConfigurationId(), 9u);
  EXPECT_TRUE(recorded_.Events().empty());

  Write("Fake.VKM", "Board Model", "Dual");
  // A model mismatch returns 130. With the fourth argument true no box appears; with false, one
  // error box is recorded.
  EXPECT_EQ(board->CheckBoardConfiguration("Fake.VKM", Ini().c_str(), true, true), 130u);
  EXPECT_TRUE(recorded_.Events().empty());
  EXPECT_EQ(board->CheckBoardConfiguration("Fake.VKM", Ini().c_str(), true, false), 130u);
  ASSERT_EQ(recorded_.Events().size(), 1u);
  EXPECT_EQ(recorded_.Events()[0],
            "box 0x10 Firmware update Error|Error Board 0 Model is Full\\nConfiguration file expects Board Model Dual");
  // Applied by the module's file name, then by that name less its last
  // character when the first has no section.
  EXPECT_EQ(board->ApplyBoardConfiguration(Ini().c_str(), false, false, false, 2, "Fake"), 130u);
  Write("Fake.VK", "CMI", "AB12");
  plat::write_private_profile_string("Fake.VKM", nullptr, nullptr, Ini().c_str());
  // With the "Fake.VKM" section deleted, "Fake.VK" is used instead. It holds only a CMI, and
  // applying returns 0.
  EXPECT_EQ(board->ApplyBoardConfiguration(Ini().c_str(), false, false, false, 2, "Fake"), 0u);
}

TEST_F(BoardConfiguration, EachBoardTakesTheFirstNumberedSectionThatMatchesIt) {
  Write("Fake_1", "CMI", "XX99");
  Write("Fake_1", "Default CFC file Id", "1");
  Write("Fake_2", "CMI", "cd34");
  Write("Fake_2", "Board Model", "Dual");
  Write("Fake_2", "Default CFC file Id", "2");
  Write("Fake_3", "CMI", "AB12");
  Write("Fake_3", "Board Model", "Full");
  Write("Fake_3", "Default CFC file Id", "3");
  // With three numbered sections for two boards, each board searches. Board 0 skips Fake_1 (XX99)
  // and takes Fake_3; board 1 takes Fake_2.
  for (std::uint32_t b = 0; b < 2; ++b)
    EXPECT_EQ(module_.GetBoard(b)->ApplyBoardConfiguration(Ini().c_str(), true, false, false, 2, "Fake"), 0u);
  std::uint32_t id = 0;
  module_.GetBoard(0)->GetConfiguration(nullptr, &id, nullptr, 0, nullptr);
  EXPECT_EQ(id, 3u);
  module_.GetBoard(1)->GetConfiguration(nullptr, &id, nullptr, 0, nullptr);
  EXPECT_EQ(id, 2u);
  // With as many sections as boards each board's name is its section.
  plat::write_private_profile_string("Fake_3", nullptr, nullptr, Ini().c_str());
  Write("Fake_1", "CMI", "AB12");
  // With Fake_3 gone there are as many sections as boards, so board 0 uses Fake_1 and gets id 1.
  EXPECT_EQ(module_.GetBoard(0)->ApplyBoardConfiguration(Ini().c_str(), true, false, false, 2, "Fake"), 0u);
  EXPECT_EQ(module_.GetBoard(0)->DefaultConfigurationId(), 1u);
  // Searching finds nothing for a board no section matches.
  Write("Fake_1", "CMI", "XX99");
  Write("Fake_2", "CMI", "XX99");
  // When no section matches board 1, 130 is returned and the error box names board 1.
  EXPECT_EQ(module_.GetBoard(1)->ApplyBoardConfiguration(Ini().c_str(), true, true, true, 2, "Fake"), 130u);
  ASSERT_FALSE(recorded_.Events().empty());
  EXPECT_EQ(recorded_.Events().back(),
            "box 0x10 Firmware update Error|Error: Could not find a match between board 1 and config(s) in the INI file.");
}

TEST_F(BoardConfiguration, SerialPortNumbersGoToTheFileAndBackIntoTheRegistryAsDwords) {
  Board* board = module_.GetBoard(0);
  // Without the serial-port manager's key there is no port to save, and no failure.
  EXPECT_EQ(board->SaveBoardConfiguration(Ini().c_str(), true, true, false), 0u);
  char ports[64] = {};
  plat::get_private_profile_string("Serial Ports", nullptr, "", ports, sizeof ports, Ini().c_str());
  EXPECT_STREQ(ports, "");
  // setPort creates the key under the QelSerial service and writes ComPortIndex as a DWORD.
  auto setPort = [](const char* name, std::uint32_t value) {
    plat::RegistryKey* key = nullptr;
    ASSERT_EQ(plat::reg_create_key(plat::RegistryRoot::kLocalMachine,
                                   (std::string("SYSTEM\\CurrentControlSet\\Services\\QelSerial\\") + name).c_str(),
                                   &key),
              plat::kErrorSuccess);
    plat::reg_set_value(key, "ComPortIndex", plat::kRegDword, &value, sizeof value);
    plat::reg_close_key(key);
  };
  setPort("Fake_1 Port 0", 5);
  setPort("fake_1 port 1", 7);
  setPort("Fake_2 Port 0", 6);
  setPort("Fake_1", 9);
  // The save keeps the keys named after board 0 plus " Port", in any case, and leaves out
  // Fake_2's. It also writes board 0's CMI into its "Fake_1" section.
  ASSERT_EQ(board->SaveBoardConfiguration(Ini().c_str(), true, true, true), 0u);
  char text[64] = {};
  plat::get_private_profile_string("Serial Ports", "Fake_1 Port 0", "", text, sizeof text, Ini().c_str());
  EXPECT_STREQ(text, "5");
  plat::get_private_profile_string("Serial Ports", "fake_1 port 1", "", text, sizeof text, Ini().c_str());
  EXPECT_STREQ(text, "7");
  plat::get_private_profile_string("Serial Ports", "Fake_2 Port 0", "-", text, sizeof text, Ini().c_str());
  EXPECT_STREQ(text, "-");
  plat::get_private_profile_string("Fake_1", "CMI", "", text, sizeof text, Ini().c_str());
  EXPECT_STREQ(text, "AB12");

  // The registry's port is set to 0, and the file gains a port entry that has no key. Applying
  // writes 5 back as a DWORD and creates no key for "Fake_1 Port 2".
  setPort("Fake_1 Port 0", 0);
  Write("Serial Ports", "Fake_1 Port 2", "0");
  ASSERT_EQ(board->ApplyBoardConfiguration(Ini().c_str(), true, false, false, 1, "Fake"), 0u);
  plat::RegistryKey* key = nullptr;
  ASSERT_EQ(plat::reg_open_key(plat::RegistryRoot::kLocalMachine,
                               "SYSTEM\\CurrentControlSet\\Services\\QelSerial\\Fake_1 Port 0", &key),
            plat::kErrorSuccess);
  std::uint32_t value = 0, type = 0, size = sizeof value;
  EXPECT_EQ(plat::reg_query_value(key, "ComPortIndex", &type, &value, &size), plat::kErrorSuccess);
  plat::reg_close_key(key);
  EXPECT_EQ(type, plat::kRegDword);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(plat::reg_open_key(plat::RegistryRoot::kLocalMachine,
                               "SYSTEM\\CurrentControlSet\\Services\\QelSerial\\Fake_1 Port 2", &key),
            plat::kErrorFileNotFound);
}

}  // namespace
