// Section 3 through the real path: this process is a client of a kernel host
// that runs "Stavro.SYS" over two simulated boards.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "driver/kernel/records/YatIoctl.h"
#include "driver/kernel/records/YatMessages.h"
#include "driver/kernel/tests/stavro_host_fixture.h"
#include "driver/user/requests/QelHwStatus.h"
#include "platform/board/control/control_protocol.h"
#include "platform/board/flash/fpga_ports.h"
#include "platform/testing/board_control.h"
#include "platform/win/machine/machine.h"
#include "tools/mkfirmware/firmware_file.h"

namespace {

// 1 << 20 is 1,048,576, so the probe test's 64 * kMegabyte puts its second write 67,108,864 bytes
// into the board's memory.
constexpr std::uint32_t kMegabyte = 1u << 20;

// Each test runs against board 0 after the resource manager is set up. The memory, fill and load
// helpers go through the driver and return only its status. Writes and BoardRegister instead look
// at the simulated board directly, so tests can compare what the driver reports with what the
// board holds.
class FpgaHost : public StavroHostTest {
 protected:
  // The base SetUp has to run first so that Ask has a host and a device handle. An ASSERT failure
  // here stops the test before its body runs.
  void SetUp() override {
    StavroHostTest::SetUp();
    // The register map of a loaded FPGA, and the interrupt that ends memory jobs.
    ASSERT_EQ(Ask(YAT_IOCTRL_INIT_RESOURCE_MANAGER, Board(0), 4).status, QELHW_OK);
  }

  // The record carries this process's buffer as a 64-bit number, and the driver copies count bytes
  // from it into board memory at local.
  std::int32_t WriteMemory(std::uint32_t local, const std::uint8_t* bytes, std::uint32_t count) {
    return Ask(YAT_IOCTRL_WRITE_MEMORY, YatIocMemoryIn{Board(0), local, Address(bytes), count, 0}, 4).status;
  }
  std::int32_t ReadMemory(std::uint32_t local, std::uint8_t* bytes, std::uint32_t count) {
    return Ask(YAT_IOCTRL_READ_MEMORY, YatIocMemoryIn{Board(0), local, Address(bytes), count, 0}, 4).status;
  }
  // The buffer is pre-filled with 0xEE, so any byte the driver failed to write shows up as 0xEE
  // rather than as a plausible zero. A failed status is only an EXPECT, so the returned bytes are
  // still compared.
  std::vector<std::uint8_t> Read(std::uint32_t local, std::uint32_t count) {
    std::vector<std::uint8_t> bytes(count, 0xEE);
    EXPECT_EQ(ReadMemory(local, bytes.data(), count), QELHW_OK);
    return bytes;
  }
  std::int32_t Fill(std::uint32_t local, std::uint32_t count, const void* pattern, std::int32_t length) {
    return Ask(YAT_IOCTRL_FILL_MEMORY, YatIocFillIn{Board(0), local, count, Address(pattern), length, 0}, 4).status;
  }
  // With no image, the driver is given the file name. With neither a name nor an image, it has
  // nothing to load and still answers OK (see the XIO load test).
  std::int32_t Load(std::uint32_t fpga, const std::string& name, const void* image = nullptr, std::uint32_t size = 0) {
    YatFpgaLoadRecord record{};
    record.header = Board(0);
    record.fpgaId = fpga;
    // record{} zeroed the name buffer, and copying at most one byte less than its size keeps the
    // last byte a terminator. Longer names are cut short.
    std::strncpy(record.fileName, name.c_str(), sizeof record.fileName - 1);
    record.imageAddress = Address(image);
    record.imageSize = size;
    return Ask(YAT_IOCTRL_LOAD_FPG, record, 4).status;
  }
  // A firmware file made by our tool, on the machine's drive C.
  static std::string FirmwareFile(const std::string& name, bool corrupt) {
    // A 300-byte payload makes a file smaller than one 4096-byte page, which the page-count test
    // relies on.
    mkfirmware::FirmwareRecipe recipe = mkfirmware::default_firmware_recipe(plat::board::FpgaKind::kXio);
    recipe.payload_size = 300;
    recipe.corrupt = corrupt;
    const std::string dir = plat::machine_path("drives/c/firmware");
    std::filesystem::create_directories(dir);
    std::string error;
    EXPECT_TRUE(mkfirmware::write_firmware_file(dir + "/" + name, recipe, &error)) << error;
    return "C:\\firmware\\" + name;
  }
  // Records name user buffers as 64-bit integers. Both bad-address and 32-bit-caller tests build
  // these numbers by hand.
  static std::uint64_t Address(const void* p) { return reinterpret_cast<std::uint64_t>(p); }
  // The writes a board register took since the board was made.
  static std::uint32_t Writes(std::uint32_t offset) {
    // The count runs from the board's creation, so callers take the difference of two readings.
    std::uint32_t count = 0;
    EXPECT_EQ(plat::testing::board_control_register_writes(0, offset, &count), plat::board::kControlOk);
    return count;
  }
  // This is the value the simulated board itself holds, which for a write-only register differs
  // from what READ_REG returns.
  static std::uint32_t BoardRegister(std::uint32_t offset) {
    std::uint32_t value = 0;
    EXPECT_EQ(plat::testing::board_control_register_read(0, offset, &value), plat::board::kControlOk);
    return value;
  }
};

TEST_F(FpgaHost, WriteOnlyRegisterReadsBackTheLastValueWritten) {
  ASSERT_EQ(Ask(YAT_IOCTRL_WRITE_REG, YatIocRegisterIn{Board(0), 0x804, 0x1234ABCD}, 4).status, QELHW_OK);
  // The board keeps nothing for 0x804, so the value below can only come from the driver's own copy
  // of the last write.
  EXPECT_EQ(BoardRegister(0x804), 0u) << "the board itself does not answer it";
  const StavroReply read = Ask(YAT_IOCTRL_READ_REG, YatIocValueIn{Board(0), 0x804}, 8);
  EXPECT_EQ(read.status, QELHW_OK);
  EXPECT_EQ(read.Word(4), 0x1234ABCDu);
  // A list read sees it too, and an unreadable register stops the list.
  std::array<std::uint32_t, 4> pairs{0x804, 0, 0x1224, 0};
  // The list holds (offset, value) pairs, two of them here. The first is filled in before the
  // unreadable 0x1224 fails the whole request, so pairs[1] is already set when the error comes
  // back.
  const StavroReply list =
      Ask(YAT_IOCTRL_READ_BLOCK_REG, YatIocRegisterListIn{Board(0), Address(pairs.data()), 2}, 8);
  EXPECT_EQ(list.status, QELHW_ERROR_DEVICE_READ);
  EXPECT_EQ(pairs[1], 0x1234ABCDu);
}

TEST_F(FpgaHost, OnboardMemoryIsByteExactForUnalignedRanges) {
  std::array<std::uint8_t, 16> base{};
  // The bytes are 0x10 through 0x1F.
  std::iota(base.begin(), base.end(), 0x10);
  ASSERT_EQ(WriteMemory(0, base.data(), 16), QELHW_OK);
  const std::array<std::uint8_t, 5> five{0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  // This overwrites bytes 3 through 7 only, which neither starts nor ends on a word boundary.
  ASSERT_EQ(WriteMemory(3, five.data(), 5), QELHW_OK);
  const std::vector<std::uint8_t> expected{0x10, 0x11, 0x12, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5,
                                           0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
  EXPECT_EQ(Read(0, 16), expected);
  EXPECT_EQ(Read(4, 3), (std::vector<std::uint8_t>{0xA2, 0xA3, 0xA4}));

  std::vector<std::uint8_t> big(4096);
  // i * 7 + 3 wraps modulo 256, so the 4096 bytes are not a plain repeat of one 256-byte run.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + 3);
  ASSERT_EQ(WriteMemory(1024, big.data(), 4096), QELHW_OK);
  std::vector<std::uint8_t> back;
  // The reads cover 1024–2047, 2048–4095 and 4096–5119, which together are exactly the 4096 bytes
  // written at 1024.
  for (auto [at, count] : {std::pair{1024u, 1024u}, {2048u, 2048u}, {4096u, 1024u}}) {
    const std::vector<std::uint8_t> piece = Read(at, count);
    back.insert(back.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(back, big);
  EXPECT_EQ(Read(0, 16), expected) << "the write at 1024 kept what lies before it";
}

TEST_F(FpgaHost, SizeProbeReportsTheBoardsSizeAndLeavesMemoryUnchanged) {
  const std::array<std::uint8_t, 8> low{1, 2, 3, 4, 5, 6, 7, 8};
  const std::array<std::uint8_t, 8> high{9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_EQ(WriteMemory(0, low.data(), 8), QELHW_OK);
  // The write at 64 MB sits inside a 1024 MB memory. The probe must neither alias it onto offset 0
  // nor leave it changed.
  ASSERT_EQ(WriteMemory(64 * kMegabyte, high.data(), 8), QELHW_OK);
  const StavroReply size = Ask(YAT_IOCTRL_GET_MEMORY_SIZE, Board(0), 8);
  EXPECT_EQ(size.status, QELHW_OK);
  // The size is reported in megabytes in the word after the status.
  EXPECT_EQ(size.Word(4), 1024u);  // the default EEPROM: two banks of 512 MB
  EXPECT_EQ(Read(0, 8), std::vector<std::uint8_t>(low.begin(), low.end()));
  EXPECT_EQ(Read(64 * kMegabyte, 8), std::vector<std::uint8_t>(high.begin(), high.end()));
}

// Past 4 GB the probe's addresses cannot be named: a memory that never
// aliased below is reported as larger than 4 GB, not as 4 GB.
TEST_F(FpgaHost, SizeProbeOfMemoryThatNeverAliasesReportsMoreThan4GB) {
  plat::board::EepromImage image{};
  // Board 0's EEPROM contents at 0xA0 are read, edited and programmed back. The new contents are
  // used only by a host started afterwards.
  ASSERT_EQ(plat::testing::board_control_eeprom_peek(0, 0xA0, &image), plat::board::kControlOk);
  for (std::size_t bank : {41u, 49u}) {  // two banks of 2048 MB
    image[bank] = 0x00;
    image[bank + 1] = 0x08;
  }
  ASSERT_EQ(plat::testing::board_control_eeprom_program(0, 0xA0, image), plat::board::kControlOk);
  // The device handle is closed, the host stopped and a new host started, so the driver sees the
  // reprogrammed EEPROM.
  plat::close_device(device_);
  ASSERT_EQ(host_->stop(), 0);
  host_ = std::make_unique<plat::testing::KernelHostProcess>(std::vector<std::string>{"FolvantX4Full"});
  ASSERT_TRUE(host_->ready());
  device_ = plat::open_device("\\\\.\\STAVRO");
  // The setup in SetUp belonged to the old host, so the new one needs its own.
  ASSERT_EQ(Ask(YAT_IOCTRL_INIT_RESOURCE_MANAGER, Board(0), 4).status, QELHW_OK);
  const std::array<std::uint8_t, 8> low{1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(WriteMemory(0, low.data(), 8), QELHW_OK);
  const StavroReply size = Ask(YAT_IOCTRL_GET_MEMORY_SIZE, Board(0), 8);
  // Rather than a size, the driver answers with an error status and a log line.
  EXPECT_EQ(size.status, QELHW_ERROR_DRIVER_STATUS);
  EXPECT_TRUE(plat::testing::machine_log_shows({"<GetFpgaMemorySize> Memory size > 4 GBytes"}));
  EXPECT_EQ(Read(0, 8), std::vector<std::uint8_t>(low.begin(), low.end()));
}

TEST_F(FpgaHost, FillWritesExactlyTheRange) {
  const std::vector<std::uint8_t> before(64, 0x77);
  ASSERT_EQ(WriteMemory(4096, before.data(), 64), QELHW_OK);
  const std::array<std::uint8_t, 4> pattern{0xC0, 0xC1, 0xC2, 0xC3};
  // 13 bytes are written: C0 C1 C2 C3 three times, then a last C0 at i = 12. Bytes 13 through 31
  // must keep 0x77.
  ASSERT_EQ(Fill(4096, 13, pattern.data(), 4), QELHW_OK);
  std::vector<std::uint8_t> expected(32, 0x77);
  for (std::size_t i = 0; i < 13; ++i) expected[i] = pattern[i % 4];
  EXPECT_EQ(Read(4096, 32), expected);
  EXPECT_EQ(Fill(4096, 0, pattern.data(), 4), QELHW_OK);
  EXPECT_EQ(Read(4096, 32), expected) << "a count of 0 does nothing";
  // A 3-byte pattern is refused here.
  EXPECT_EQ(Fill(4096, 8, pattern.data(), 3), QELHW_ERROR_ARG_INVALID);
  // A start at 0x801 is refused, while 4096 was accepted with the same count and pattern.
  EXPECT_EQ(Fill(0x801, 8, pattern.data(), 4), QELHW_ERROR_ARG_INVALID);
}

// A fill copies its pattern into the window once and runs one job per
// 2048-byte block from it; the last block takes only the bytes asked for
// (read, laid over and written back when they are no whole 8-byte words).
TEST_F(FpgaHost, FillCopiesItsPatternOnceAndStopsAtTheRangesEnd) {
  // windowCopies and writeJobs are the expected increases in writes to the window register and to
  // the write-job register during one fill.
  struct FillCase {
    std::uint32_t count;
    std::uint32_t windowCopies, writeJobs;
  };
  constexpr std::uint32_t kWindow = 0x4000, kWriteJob = 0x7F80, kLocal = 8192;
  const std::array<std::uint8_t, 8> pattern{0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7};
  // 6144 bytes are three whole blocks: one copy, three jobs. 6160 adds 16 bytes, two whole words:
  // a fourth job but still one copy. 6157 adds 13 bytes, not whole words, so the last block is
  // read and laid over, giving a second window write.
  for (const FillCase& c : {FillCase{3 * 2048, 1, 3}, FillCase{3 * 2048 + 16, 1, 4}, FillCase{3 * 2048 + 13, 2, 4}}) {
    SCOPED_TRACE(c.count);
    // Four blocks (8192 bytes) of 0x77 extend past every case's end, so any byte written beyond
    // count shows up in the read.
    const std::vector<std::uint8_t> before(4 * 2048, 0x77);
    ASSERT_EQ(WriteMemory(kLocal, before.data(), static_cast<std::uint32_t>(before.size())), QELHW_OK);
    const std::uint32_t copies = Writes(kWindow), jobs = Writes(kWriteJob);
    ASSERT_EQ(Fill(kLocal, c.count, pattern.data(), 8), QELHW_OK);
    EXPECT_EQ(Writes(kWindow) - copies, c.windowCopies);
    EXPECT_EQ(Writes(kWriteJob) - jobs, c.writeJobs);
    std::vector<std::uint8_t> expected = before;
    for (std::uint32_t i = 0; i < c.count; ++i) expected[i] = pattern[i % 8];
    EXPECT_EQ(Read(kLocal, static_cast<std::uint32_t>(expected.size())), expected);
  }
}

// Three register writes clock each bit into the XIO FPGA's port (0x808),
// around a first idle write, the two of the program pulse, 100 closing bits
// and a last idle write. A file goes out in whole 4096-byte pages, an image
// in memory as its own bytes.
TEST_F(FpgaHost, AFileLoadSendsWholePagesAndAnImageItsOwnBytes) {
  // kAround is 1 + 2 + 300 + 1 = 304 writes. Each byte takes 8 bits × 3 writes = 24.
  constexpr std::uint32_t kPort = plat::board::kRegXioConfig, kAround = 1 + 2 + 3 * 100 + 1, kPerByte = 8 * 3;
  const std::string file = FirmwareFile("xio.cbn", false);
  std::uintmax_t size = std::filesystem::file_size(plat::machine_path("drives/c/firmware/xio.cbn"));
  // The file fits in one page, so a whole-page send is visible as more bytes than the file holds.
  ASSERT_LT(size, 4096u);
  std::uint32_t before = Writes(kPort);
  EXPECT_EQ(Load(1, file), QELHW_OK);
  // One page is 304 + 24 × 4096 = 98,608 port writes, whatever the file's real length.
  EXPECT_EQ(Writes(kPort) - before, kAround + kPerByte * 4096);
  mkfirmware::FirmwareRecipe recipe = mkfirmware::default_firmware_recipe(plat::board::FpgaKind::kXio);
  recipe.payload_size = 300;
  const std::vector<std::uint8_t> image = mkfirmware::make_firmware_file(recipe);
  before = Writes(kPort);
  EXPECT_EQ(Load(1, "", image.data(), static_cast<std::uint32_t>(image.size())), QELHW_OK);
  EXPECT_EQ(Writes(kPort) - before, kAround + kPerByte * image.size());
  // The bits from 20 up read 1 once the design is loaded, and 0 before it or after a failed load.
  EXPECT_EQ(BoardRegister(plat::board::kRegXioStatus) >> 20, 1u);
}

// The FPGA reset switches host DMA through its control register's own form
// (0x2000 always written, bits 8..12, 14 and 15 as 0) and afterwards gives
// the board its master interrupt back, not the sources stopped for it.
TEST_F(FpgaHost, ResetSwitchesHostDmaByItsControlFormAndBringsBackTheMasterInterrupt) {
  // 0xFF02 has all of bits 8 through 15 set, so the reset's form of the register can be told apart
  // from this write.
  ASSERT_EQ(Ask(YAT_IOCTRL_WRITE_REG, YatIocRegisterIn{Board(0), 0x10010, 0xFF02}, 4).status, QELHW_OK);
  // Routing channel 0's events adds 0x10 to 0x42C, next to the master interrupt in bit 0, which
  // gives the 0x11 checked below.
  YatEventRoute route{Board(0), 0, YAT_ROUTE_CHANNEL, 0x8};
  ASSERT_EQ(Ask(YAT_IOCTRL_ROUTE_EVENT, route, 4).status, QELHW_OK);
  ASSERT_EQ(BoardRegister(0x42C), 0x11u);
  const std::uint32_t resets = Writes(0x10008);
  EXPECT_EQ(Ask(YAT_IOCTRL_RESET_BOARD, YatIocValueIn{Board(0), 1}, 4).status, QELHW_OK);
  EXPECT_EQ(Writes(0x10008) - resets, 3u);
  const StavroReply dma = Ask(YAT_IOCTRL_READ_REG, YatIocValueIn{Board(0), 0x10010}, 8);
  EXPECT_EQ(dma.status, QELHW_OK);
  // 0xFF02 with bits 8–12, 14 and 15 cleared and 0x2000 set is 0x2002. READ_REG returns the
  // driver's copy of the register, while the board reads back only 0x2.
  EXPECT_EQ(dma.Word(4), 0x2002u) << "as the driver last wrote it";
  EXPECT_EQ(BoardRegister(0x10010), 0x2u);
  // Only the master bit (0x1) returns. The routed source's 0x10 does not.
  EXPECT_EQ(BoardRegister(0x42C), 0x1u);
}

TEST_F(FpgaHost, XioFpgaLoadsFromAFirmwareFileAndACorruptImageFails) {
  EXPECT_EQ(BoardRegister(plat::board::kRegXioStatus) >> 20, 0u);
  EXPECT_EQ(Load(1, FirmwareFile("xio.cbn", false)), QELHW_OK);
  EXPECT_EQ(BoardRegister(plat::board::kRegXioStatus) >> 20, 1u);
  // A failed load also leaves the FPGA unconfigured, so the design loaded just before is gone.
  EXPECT_EQ(Load(1, FirmwareFile("bad.cbn", true)), QELHW_ERROR_FPGA_NOT_LOADED);
  EXPECT_EQ(BoardRegister(plat::board::kRegXioStatus) >> 20, 0u);
  // The same image from this process's memory.
  mkfirmware::FirmwareRecipe recipe = mkfirmware::default_firmware_recipe(plat::board::FpgaKind::kXio);
  recipe.payload_size = 300;
  const std::vector<std::uint8_t> image = mkfirmware::make_firmware_file(recipe);
  EXPECT_EQ(Load(1, "", image.data(), static_cast<std::uint32_t>(image.size())), QELHW_OK);
  EXPECT_EQ(Load(1, ""), QELHW_OK) << "no file and no image: nothing to do";
  // Only FPGA numbers the driver knows are accepted, and 3 is refused.
  EXPECT_EQ(Load(3, ""), QELHW_ERROR_PARAMETER_INVALID);
}

// UNLOAD_FPG pulses an FPGA's program line: a secondary FPGA loses its
// design; the main one's board is stopped (its interrupt sources silenced).
TEST_F(FpgaHost, UnloadUnconfiguresASecondaryFpgaAndStopsTheMainOne) {
  ASSERT_EQ(Load(1, FirmwareFile("xio.cbn", false)), QELHW_OK);
  ASSERT_EQ(BoardRegister(plat::board::kRegXioStatus) >> 20, 1u);
  EXPECT_EQ(Ask(YAT_IOCTRL_UNLOAD_FPG, YatIocValueIn{Board(0), 1}, 4).status, QELHW_OK);
  EXPECT_EQ(BoardRegister(plat::board::kRegXioStatus) >> 20, 0u);
  // The rest of the test needs the board running, so this is an ASSERT.
  ASSERT_EQ(BoardRegister(0x42C) & 1u, 1u);  // the master interrupt runs
  EXPECT_EQ(Ask(YAT_IOCTRL_UNLOAD_FPG, YatIocValueIn{Board(0), 0}, 4).status, QELHW_OK);
  EXPECT_EQ(BoardRegister(0x42C), 0u);
  EXPECT_EQ(Ask(YAT_IOCTRL_UNLOAD_FPG, YatIocValueIn{Board(0), 3}, 4).status, QELHW_ERROR_PARAMETER_INVALID);
  // The next load brings the board back.
  EXPECT_EQ(Ask(YAT_IOCTRL_INIT_RESOURCE_MANAGER, Board(0), 4).status, QELHW_OK);
  EXPECT_EQ(BoardRegister(0x42C) & 1u, 1u);
}

TEST_F(FpgaHost, EveryBadUserAddressFailsTheRequest) {
  // 0x10 lies in the lowest page, which the process does not map. Each request type must refuse it
  // before moving any data.
  const std::uint64_t bad = 0x10;
  EXPECT_EQ(Ask(YAT_IOCTRL_READ_MEMORY, YatIocMemoryIn{Board(0), 0, bad, 16, 0}, 4).status,
            QELHW_ERROR_PARAMETER_INVALID);
  EXPECT_EQ(Ask(YAT_IOCTRL_WRITE_MEMORY, YatIocMemoryIn{Board(0), 0, bad, 16, 0}, 4).status,
            QELHW_ERROR_PARAMETER_INVALID);
  EXPECT_EQ(Ask(YAT_IOCTRL_FILL_MEMORY, YatIocFillIn{Board(0), 0, 16, bad, 4, 0}, 4).status,
            QELHW_ERROR_PARAMETER_INVALID);
  EXPECT_EQ(Ask(YAT_IOCTRL_WRITE_CACHE, YatIocCacheIn{Board(0), 0x4000, bad, 4}, 4).status,
            QELHW_ERROR_PARAMETER_INVALID);
  EXPECT_EQ(Ask(YAT_IOCTRL_WRITE_BLOCK_REG, YatIocRegisterListIn{Board(0), bad, 2}, 4).status,
            QELHW_ERROR_PARAMETER_INVALID);
  EXPECT_EQ(Ask(YAT_IOCTRL_WRITE_PROCESSING_MEMORY, YatIocProcessingWriteIn{Board(0), 0, 0, bad, 4}, 4).status,
            QELHW_ERROR_PARAMETER_INVALID);
  EXPECT_EQ(Load(1, "", reinterpret_cast<const void*>(bad), 64), QELHW_ERROR_PARAMETER_INVALID);
  // The engine was released each time: a good request still runs.
  const std::array<std::uint8_t, 8> bytes{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(WriteMemory(0, bytes.data(), 8), QELHW_OK);
}

TEST_F(FpgaHost, WriteCommandEdges) {
  struct Case {
    std::uint32_t index, kind, value;
    std::int32_t status;
  };
  // Kind 4 accepts values 1 through 10000 and refuses 0 and 10001. Kind 2 accepts index 7 and
  // refuses 8 with IOC_FUNCTION. Kind 3 is refused outright.
  for (const Case& c : {Case{0, 4, 10000, QELHW_OK}, Case{0, 4, 10001, QELHW_ERROR_PARAMETER_INVALID},
                        Case{0, 4, 0, QELHW_ERROR_PARAMETER_INVALID}, Case{8, 2, 1, QELHW_ERROR_IOC_FUNCTION},
                        Case{7, 2, 1, QELHW_OK}, Case{0, 3, 1, QELHW_ERROR_IOC_FUNCTION}})
    EXPECT_EQ(Ask(YAT_IOCTRL_WRITE_CMD, YatIocWriteCmdIn{Board(0), c.index, c.kind, c.value}, 4).status, c.status)
        << c.index << " " << c.kind << " " << c.value;
}

TEST_F(FpgaHost, ThirtyTwoBitCallerMovesMemoryWithItsNarrowRecords) {
  // From here on the driver takes this process's records in their 32-bit forms, with 4-byte
  // addresses.
  plat::set_device_caller_width(true);
  // A 32-bit caller's addresses fit in 4 bytes: a page below 4 GiB.
  void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  std::span<std::uint8_t, 16> buffer(static_cast<std::uint8_t*>(page), 16);
  std::iota(buffer.begin(), buffer.end(), 0x40);
  // Cutting the address to 32 bits keeps it whole only because the mapping asked for a low
  // address.
  const auto narrow = static_cast<std::uint32_t>(Address(buffer.data()));
  ASSERT_EQ(Ask(YAT_IOCTRL_WRITE_MEMORY, YatIocMemoryIn32{Board(0), 8, narrow, 16, 0}, 4).status, QELHW_OK);
  // Zeroing the buffer means the 0x40 and 0x4F checked below can only have come back from board
  // memory.
  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
  ASSERT_EQ(Ask(YAT_IOCTRL_READ_MEMORY, YatIocMemoryIn32{Board(0), 8, narrow, 16, 0}, 4).status, QELHW_OK);
  EXPECT_EQ(buffer[0], 0x40);
  EXPECT_EQ(buffer[15], 0x4F);
  ::munmap(page, 4096);
}

}  // namespace
