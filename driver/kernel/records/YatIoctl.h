// The contract between the board library and the driver: I/O-control codes,
// the request header that names a board, and the status word every answer
// starts with. Included by both sides, so it carries no kernel types.
#pragma once

#include <cstddef>
#include <cstdint>

// Device type 0x22, function 0x800 + n, buffered, any access.
constexpr std::uint32_t YatIoctlCode(std::uint32_t n) { return 0x222000u + 4u * n; }
// A section owns the 128 codes from 0x222000 + 0x200 * section upward.
constexpr std::uint32_t YatIoctlSection(std::uint32_t code) { return (code >> 9) & 15u; }

// Set in every code a caller sends; the driver clears it for a 32-bit caller
// so that handlers with 32-bit record forms can tell the width.
inline constexpr std::uint32_t YAT_IOCTRL_WIDTH_BIT = 0x2000;

// Counts sections 0 to 9, while YAT_IOC_SECTION_RANGES has entries only for 0 to 7;
// YatIoctlSection keeps four bits of the code, so it can return any value from 0 to 15.
inline constexpr std::uint32_t YAT_IOC_SECTION_COUNT = 10;
// Interface version of this header. It is one u32 wide, like the version field of
// YatIocAbiVersionOut.
inline constexpr std::uint32_t YAT_DRIVER_ABI_VERSION = 100;
// Goes in YatIocHeader.target. Together with a boardIndex below YAT_MAX_BOARDS, it picks one board
// slot.
inline constexpr std::uint32_t YAT_IOC_TARGET_BOARD = 1;
// Board slots run from 0 to 15, so a valid boardIndex is strictly below this count.
inline constexpr std::uint32_t YAT_MAX_BOARDS = 16;

// Section 0: board and manager requests.
inline constexpr std::uint32_t YAT_IOCTRL_INIT_BOARD_MANAGER = 0x222000;
// Each code equals YatIoctlCode(n) for its place in the section. 0x222004 is YatIoctlCode(1), and
// YatIoctlSection gives (0x222004 >> 9) & 15 = 0x1110 & 15 = 0.
inline constexpr std::uint32_t YAT_IOCTRL_GET_BOARD_STATE = 0x222004;
// When the driver clears YAT_IOCTRL_WIDTH_BIT for a 32-bit caller, this code reads 0x220008.
// YatIoctlSection still gives 0: bit 13 lands in bit 4 after the shift, and the mask of 15 drops
// it.
inline constexpr std::uint32_t YAT_IOCTRL_SET_DEBUG_LEVEL = 0x222008;
inline constexpr std::uint32_t YAT_IOCTRL_GET_NB_BOARD = 0x22200C;
inline constexpr std::uint32_t YAT_IOCTRL_RESET_BOARD = 0x222010;
inline constexpr std::uint32_t IOCTRL_RELOAD = 0x222014;
inline constexpr std::uint32_t YAT_IOCTRL_GET_BASE_ADDRESS = 0x222018;
inline constexpr std::uint32_t YAT_IOCTRL_GET_PROCESS_ID = 0x22201C;
inline constexpr std::uint32_t YAT_IOCTRL_GET_ABI_VERSION = 0x222020;
inline constexpr std::uint32_t YAT_IOCTRL_CLOSE_BOARD_MANAGER = 0x222024;
inline constexpr std::uint32_t YAT_IOCTRL_INIT_MEMORY_MANAGER = 0x222028;
inline constexpr std::uint32_t YAT_IOCTRL_INIT_RESOURCE_MANAGER = 0x22202C;
inline constexpr std::uint32_t YAT_IOCTRL_GET_PCI_LOCATION = 0x222030;
inline constexpr std::uint32_t YAT_IOCTRL_SET_BOARD_ERROR = 0x222034;
inline constexpr std::uint32_t YAT_IOCTRL_WRITE_BAR = 0x222038;
inline constexpr std::uint32_t YAT_IOCTRL_READ_BAR = 0x22203C;

// Section 1: transfer objects.
inline constexpr std::uint32_t YAT_IOCTRL_SET_AL_XFERS = 0x222200;
inline constexpr std::uint32_t YAT_IOCTRL_SET_LB_XFERS = 0x222204;
inline constexpr std::uint32_t YAT_IOCTRL_SET_BH_XFERS = 0x222208;
inline constexpr std::uint32_t YAT_IOCTRL_START_AUTO_XFER = 0x222210;
inline constexpr std::uint32_t YAT_IOCTRL_START_XFER = 0x222214;
inline constexpr std::uint32_t YAT_IOCTRL_STOP_XFER = 0x222218;
inline constexpr std::uint32_t YAT_IOCTRL_ABORT_XFER = 0x22221C;
inline constexpr std::uint32_t YAT_IOCTRL_XFER_POSITION_XFER = 0x222220;
inline constexpr std::uint32_t YAT_IOCTRL_CREATE_XFER = 0x222224;
inline constexpr std::uint32_t YAT_IOCTRL_DESTROY_XFER = 0x222228;
inline constexpr std::uint32_t YAT_IOCTRL_DBG_MAP_DESC = 0x22222C;
inline constexpr std::uint32_t YAT_IOCTRL_DBG_UNMAP_DESC = 0x222230;
inline constexpr std::uint32_t YAT_IOCTRL_DBG_GET_XFER_HANDLES = 0x222234;
inline constexpr std::uint32_t YAT_IOCTRL_SET_CYCLE_MODE_XFER = 0x222238;

// Section 2: on-board memory allocation.
inline constexpr std::uint32_t YAT_IOCTRL_ALLOC_FPGA_MEM = 0x222400;
inline constexpr std::uint32_t YAT_IOCTRL_FREE_FPGA_MEM = 0x222404;
inline constexpr std::uint32_t YAT_IOCTRL_FREE_ALL_FPGA_MEM = 0x222408;

// Section 3: registers, FPGA, on-board memory access.
inline constexpr std::uint32_t YAT_IOCTRL_WRITE_REG = 0x222600;
inline constexpr std::uint32_t YAT_IOCTRL_READ_REG = 0x222604;
inline constexpr std::uint32_t YAT_IOCTRL_SET_BITS_REG = 0x222608;
inline constexpr std::uint32_t YAT_IOCTRL_WRITE_CACHE = 0x22260C;
inline constexpr std::uint32_t YAT_IOCTRL_READ_CACHE = 0x222610;
inline constexpr std::uint32_t YAT_IOCTRL_WRITE_MEMORY = 0x222614;
inline constexpr std::uint32_t YAT_IOCTRL_READ_MEMORY = 0x222618;
inline constexpr std::uint32_t YAT_IOCTRL_LOAD_FPG = 0x22261C;
inline constexpr std::uint32_t YAT_IOCTRL_GET_MEMORY_SIZE = 0x222620;
inline constexpr std::uint32_t YAT_IOCTRL_FILL_MEMORY = 0x222624;
inline constexpr std::uint32_t YAT_IOCTRL_UNLOAD_FPG = 0x222628;
inline constexpr std::uint32_t YAT_IOCTRL_WRITE_BLOCK_REG = 0x22262C;
inline constexpr std::uint32_t YAT_IOCTRL_READ_BLOCK_REG = 0x222630;
inline constexpr std::uint32_t YAT_IOCTRL_WRITE_BLOCK_INDEX_REG = 0x222634;
inline constexpr std::uint32_t YAT_IOCTRL_READ_BLOCK_INDEX_REG = 0x222638;
inline constexpr std::uint32_t YAT_IOCTRL_WRITE_PROCESSING_MEMORY = 0x22263C;
inline constexpr std::uint32_t YAT_IOCTRL_READ_PROCESSING_MEMORY = 0x222640;
// Takes YatIocWriteCmdIn, whose kind is YAT_WRITE_CMD_PIXEL_CLOCK or YAT_WRITE_CMD_ABORT_DELAY.
inline constexpr std::uint32_t YAT_IOCTRL_WRITE_CMD = 0x222644;

// Section 4: I2C bus.
inline constexpr std::uint32_t YAT_IOCTRL_I2C_WRITE = 0x222800;
inline constexpr std::uint32_t YAT_IOCTRL_I2C_READ = 0x222804;

// Section 5: messages and events.
inline constexpr std::uint32_t YAT_IOCTRL_GET_MESSAGE = 0x222A00;
inline constexpr std::uint32_t YAT_IOCTRL_REGISTER_EVENT = 0x222A04;
inline constexpr std::uint32_t YAT_IOCTRL_UNREGISTER_EVENT = 0x222A08;
inline constexpr std::uint32_t YAT_IOCTRL_ROUTE_EVENT = 0x222A0C;
inline constexpr std::uint32_t YAT_IOCTRL_UNROUTE_EVENT = 0x222A10;
inline constexpr std::uint32_t YAT_IOCTRL_UNROUTE_ALL_EVENT = 0x222A14;
inline constexpr std::uint32_t YAT_IOCTRL_RESET_QUEUE_EVENT = 0x222A18;
inline constexpr std::uint32_t YAT_IOCTRL_DISPATCH_MESSAGE = 0x222A1C;

// Section 6: flash memory.
inline constexpr std::uint32_t YAT_IOCTRL_FLASH_WRITE = 0x222C00;
inline constexpr std::uint32_t YAT_IOCTRL_FLASH_READ = 0x222C04;
inline constexpr std::uint32_t YAT_IOCTRL_FLASH_LOCK_PROBE = 0x222C08;
inline constexpr std::uint32_t YAT_IOCTRL_FLASH_SET_FLAG = 0x222C0C;
inline constexpr std::uint32_t YAT_IOCTRL_FLASH_RESERVED = 0x222C10;
inline constexpr std::uint32_t YAT_IOCTRL_FLASH_PROTECT = 0x222C14;
inline constexpr std::uint32_t YAT_IOCTRL_FLASH_UNPROTECT = 0x222C18;
inline constexpr std::uint32_t YAT_IOCTRL_FLASH_IS_PROTECTED = 0x222C1C;
inline constexpr std::uint32_t YAT_IOCTRL_FLASH_READ_ID = 0x222C20;
inline constexpr std::uint32_t YAT_IOCTRL_FLASH_ERASE = 0x222C24;

// Section 7: acquisition channel ownership.
inline constexpr std::uint32_t YAT_IOCTRL_KERNEL_ACQ_START = 0x222E00;
inline constexpr std::uint32_t YAT_IOCTRL_KERNEL_ACQ_ABORT = 0x222E04;

// Internal request of the serial-port manager driver to a board device.
inline constexpr std::uint32_t YAT_IOCTRL_INTERNAL_SERIAL_COMMAND = 0x2221C0;

// The lowest and highest code each section accepts (sections 8 and 9 have none).
struct YatIocRange {
  // Inclusive bound: the first code of the section.
  std::uint32_t lowest;
  // Also inclusive, so a section accepts (highest - lowest) / 4 + 1 codes. Section 3, from
  // 0x222600 to 0x222644, gives 0x44 / 4 + 1 = 18.
  std::uint32_t highest;
};
// Indexed by the value of YatIoctlSection, so only indices 0 to 7 exist. The bounds are written
// with YAT_IOCTRL_WIDTH_BIT set. YAT_IOCTRL_INTERNAL_SERIAL_COMMAND, 0x2221C0, gives section 0 yet
// lies above that section's highest code, 0x222040, so it falls outside every range.
inline constexpr YatIocRange YAT_IOC_SECTION_RANGES[8] = {
    {0x222000, 0x222040}, {0x222200, 0x22223C}, {0x222400, 0x222408}, {0x222600, 0x222644},
    {0x222800, 0x222804}, {0x222A00, 0x222A1C}, {0x222C00, 0x222C24}, {0x222E00, 0x222E04},
};

// First 8 bytes of the input of every request that addresses a board.
struct YatIocHeader {
  std::uint32_t target;      // YAT_IOC_TARGET_BOARD: the request names a board
  std::uint32_t boardIndex;  // board slot 0 to 15
};
// These asserts pin the layout that both sides compile. Reordering a field or changing its width
// fails the build instead of shifting the board index under one side.
static_assert(sizeof(YatIocHeader) == 8);
static_assert(offsetof(YatIocHeader, target) == 0);
static_assert(offsetof(YatIocHeader, boardIndex) == 4);

// First 4 bytes of the output of every request.
struct YatIocStatus {
  std::int32_t status;  // a QelHwStatus
};
static_assert(sizeof(YatIocStatus) == 4);
static_assert(offsetof(YatIocStatus, status) == 0);

// YAT_IOCTRL_GET_ABI_VERSION answer.
struct YatIocAbiVersionOut {
  YatIocStatus header;
  std::uint32_t version;
};
// Status at 0 and version at 4 make eight bytes with no padding.
static_assert(sizeof(YatIocAbiVersionOut) == 8);
static_assert(offsetof(YatIocAbiVersionOut, version) == 4);

// Section 0 and 2 records (after the header and the status word).

// YAT_IOCTRL_INIT_BOARD_MANAGER and YAT_IOCTRL_INIT_MEMORY_MANAGER input.
struct YatInitMemoryRecord {
  YatIocHeader header;
  // Always eight slots per array, whatever bankCount holds.
  std::uint32_t regionsPerBank[8];
  std::uint32_t bankSizeMb[8];
  std::uint32_t bankCount;
};
// 8 header bytes + 32 for regionsPerBank + 32 for bankSizeMb + 4 for bankCount = 76.
static_assert(sizeof(YatInitMemoryRecord) == 76);
static_assert(offsetof(YatInitMemoryRecord, regionsPerBank) == 8);
static_assert(offsetof(YatInitMemoryRecord, bankSizeMb) == 40);
static_assert(offsetof(YatInitMemoryRecord, bankCount) == 72);

// One u32 argument after the header: trace flags, reset, BAR offset, board error.
struct YatIocValueIn {
  YatIocHeader header;
  std::uint32_t value;
};
static_assert(sizeof(YatIocValueIn) == 12);
static_assert(offsetof(YatIocValueIn, value) == 8);

// One u32 answer after the status: board count, base address, process slot, BAR value.
struct YatIocValueOut {
  YatIocStatus header;
  std::uint32_t value;
};
static_assert(sizeof(YatIocValueOut) == 8);
static_assert(offsetof(YatIocValueOut, value) == 4);

#pragma pack(push, 1)
// Packed to one byte so the three flag bytes follow the status word directly. That gives 4 + 3 = 7
// bytes, where the alignment of the int32 status would round the record up to 8.
struct YatIocBoardStateOut {
  YatIocStatus header;
  std::uint8_t resourceManagerBuilt;
  std::uint8_t memoryManagerInitialised;
  std::uint8_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(YatIocBoardStateOut) == 7);
static_assert(offsetof(YatIocBoardStateOut, resourceManagerBuilt) == 4);
static_assert(offsetof(YatIocBoardStateOut, memoryManagerInitialised) == 5);

struct YatIocReloadIn {
  YatIocHeader header;
  std::uint32_t mode;  // 2 reloads the FPGA from flash
  std::uint32_t argument;
};
static_assert(sizeof(YatIocReloadIn) == 16);
static_assert(offsetof(YatIocReloadIn, mode) == 8);
static_assert(offsetof(YatIocReloadIn, argument) == 12);

// The board's PCI bus, device and function, one u32 each after the status word: 4 + 12 = 16 bytes.
struct YatIocPciLocationOut {
  YatIocStatus header;
  std::uint32_t bus;
  std::uint32_t device;
  std::uint32_t function;
};
static_assert(sizeof(YatIocPciLocationOut) == 16);
static_assert(offsetof(YatIocPciLocationOut, bus) == 4);
static_assert(offsetof(YatIocPciLocationOut, function) == 12);

// One BAR write carries an offset and a value. Reading a BAR instead sends the offset as
// YatIocValueIn's single value and answers in YatIocValueOut, as the comments on those records
// list.
struct YatIocWriteBarIn {
  YatIocHeader header;
  std::uint32_t offset;
  std::uint32_t value;
};
static_assert(sizeof(YatIocWriteBarIn) == 16);
static_assert(offsetof(YatIocWriteBarIn, offset) == 8);
static_assert(offsetof(YatIocWriteBarIn, value) == 12);

struct YatIocAllocFpgaMemIn {
  YatIocHeader header;
  std::uint32_t region;
  std::uint32_t size;  // bytes
  std::uint32_t bank;
};
// Header plus three u32 arguments; every field is 4-byte aligned, so there is no padding.
static_assert(sizeof(YatIocAllocFpgaMemIn) == 20);
static_assert(offsetof(YatIocAllocFpgaMemIn, region) == 8);
static_assert(offsetof(YatIocAllocFpgaMemIn, size) == 12);
static_assert(offsetof(YatIocAllocFpgaMemIn, bank) == 16);

struct YatIocAllocFpgaMemOut {
  YatIocStatus header;
  std::uint32_t address;  // on-board byte address
  // Pads the answer to 12 bytes and carries no value.
  std::uint32_t reserved;
};
static_assert(sizeof(YatIocAllocFpgaMemOut) == 12);
static_assert(offsetof(YatIocAllocFpgaMemOut, address) == 4);

struct YatIocFreeFpgaMemIn {
  YatIocHeader header;
  std::uint32_t address;
  std::uint32_t bank;
};
static_assert(sizeof(YatIocFreeFpgaMemIn) == 16);
static_assert(offsetof(YatIocFreeFpgaMemIn, address) == 8);
static_assert(offsetof(YatIocFreeFpgaMemIn, bank) == 12);

// Section 3 records. User addresses are 8 bytes from a 64-bit caller and 4
// bytes from a 32-bit one (the "32" forms); the driver reads every one of
// them through its checked copy from the caller's memory.
#pragma pack(push, 1)
struct YatIocRegisterIn {  // WRITE_REG
  YatIocHeader header;
  std::uint32_t offset;
  std::uint32_t value;
};
// Adds a mask after the WRITE_REG layout; offset and value keep the offsets they have in
// YatIocRegisterIn.
struct YatIocSetBitsIn {
  YatIocHeader header;
  std::uint32_t offset;
  std::uint32_t value;
  std::uint32_t mask;
};
// Under pack(1), userAddress sits at offset 12, right after offset, and the record is 24 bytes.
// Natural alignment would move it to 16 and grow the record to 32, so both sides must compile it
// packed.
struct YatIocCacheIn {  // WRITE_CACHE, READ_CACHE
  YatIocHeader header;
  std::uint32_t offset;
  std::uint64_t userAddress;
  std::uint32_t wordCount;
};
// The 32-bit form shrinks the address to 4 bytes, so wordCount moves from 20 to 16.
struct YatIocCacheIn32 {
  YatIocHeader header;
  std::uint32_t offset;
  std::uint32_t userAddress;
  std::uint32_t wordCount;
};
// localAddress at 8, userAddress at 12 to 20, byteCount at 20 and engine at 24: 28 bytes.
struct YatIocMemoryIn {  // WRITE_MEMORY, READ_MEMORY
  YatIocHeader header;
  std::uint32_t localAddress;
  std::uint64_t userAddress;
  std::uint32_t byteCount;
  std::uint32_t engine;
};
struct YatIocMemoryIn32 {
  YatIocHeader header;
  std::uint32_t localAddress;
  std::uint32_t userAddress;
  std::uint32_t byteCount;
  std::uint32_t engine;
};
inline constexpr std::uint32_t YAT_FPGA_NAME_SIZE = 256;
// fileName is a fixed 256-byte array from 12 to 268. imageAddress therefore starts at 268 and
// imageSize at 276, for 280 bytes in all.
struct YatFpgaLoadRecord {  // LOAD_FPG
  YatIocHeader header;
  std::uint32_t fpgaId;  // the library's option word
  char fileName[YAT_FPGA_NAME_SIZE];
  std::uint64_t imageAddress;
  std::uint32_t imageSize;
};
// imageAddress is 4 bytes here, which moves imageSize to 272 and the size to 276.
struct YatFpgaLoadRecord32 {
  YatIocHeader header;
  std::uint32_t fpgaId;
  char fileName[YAT_FPGA_NAME_SIZE];
  std::uint32_t imageAddress;
  std::uint32_t imageSize;
};
struct YatIocFillIn {  // FILL_MEMORY
  YatIocHeader header;
  std::uint32_t localAddress;
  std::uint32_t byteCount;
  std::uint64_t patternAddress;
  // The only signed field of the fill records, in both widths.
  std::int32_t patternLength;
  std::uint32_t engine;
};
struct YatIocFillIn32 {
  YatIocHeader header;
  std::uint32_t localAddress;
  std::uint32_t byteCount;
  std::uint32_t patternAddress;
  std::int32_t patternLength;
  std::uint32_t engine;
};
// Holds just the caller's address of the pair list and a count; the pairs stay in the caller's
// memory.
struct YatIocRegisterListIn {  // WRITE_BLOCK_REG, READ_BLOCK_REG: {u32 offset, u32 value} pairs
  YatIocHeader header;
  std::uint64_t userAddress;
  std::uint32_t count;
};
struct YatIocRegisterListIn32 {
  YatIocHeader header;
  std::uint32_t userAddress;
  std::uint32_t count;
};
// Same as the register list plus a channel after the count, at 20 here and 16 in the 32-bit form.
struct YatIocIndexListIn {  // WRITE_BLOCK_INDEX_REG, READ_BLOCK_INDEX_REG: {u32 index, u32 data} pairs
  YatIocHeader header;
  std::uint64_t userAddress;
  std::uint32_t count;
  std::uint32_t channel;
};
struct YatIocIndexListIn32 {
  YatIocHeader header;
  std::uint32_t userAddress;
  std::uint32_t count;
  std::uint32_t channel;
};
// unit and address come first; userAddress is at 16 and count at 24.
struct YatIocProcessingWriteIn {  // WRITE_PROCESSING_MEMORY: u32 words
  YatIocHeader header;
  std::uint32_t unit;
  std::uint32_t address;
  std::uint64_t userAddress;
  std::uint32_t count;
};
struct YatIocProcessingWriteIn32 {
  YatIocHeader header;
  std::uint32_t unit;
  std::uint32_t address;
  std::uint32_t userAddress;
  std::uint32_t count;
};
// Unlike the write record, count comes before userAddress: 16 and 20 here, against 24 and 16 in
// YatIocProcessingWriteIn. One reader cannot serve both records.
struct YatIocProcessingReadIn {  // READ_PROCESSING_MEMORY
  YatIocHeader header;
  std::uint32_t unit;
  std::uint32_t address;
  std::uint32_t count;
  std::uint64_t userAddress;
};
struct YatIocProcessingReadIn32 {
  YatIocHeader header;
  std::uint32_t unit;
  std::uint32_t address;
  std::uint32_t count;
  std::uint32_t userAddress;
};
struct YatIocWriteCmdIn {
  YatIocHeader header;
  std::uint32_t index;
  std::uint32_t kind;  // 2 pixel-clock interrupt of a channel, 4 transfer abort delay
  std::uint32_t value;
};
#pragma pack(pop)

// The two kind values of YatIocWriteCmdIn that have names here.
inline constexpr std::uint32_t YAT_WRITE_CMD_PIXEL_CLOCK = 2;
inline constexpr std::uint32_t YAT_WRITE_CMD_ABORT_DELAY = 4;

// Three and four u32 after the header give 16 and 20 bytes.
static_assert(sizeof(YatIocRegisterIn) == 16 && offsetof(YatIocRegisterIn, value) == 12);
static_assert(sizeof(YatIocSetBitsIn) == 20 && offsetof(YatIocSetBitsIn, mask) == 16);
static_assert(sizeof(YatIocCacheIn) == 24);
static_assert(offsetof(YatIocCacheIn, userAddress) == 12 && offsetof(YatIocCacheIn, wordCount) == 20);
// Each 32-bit form comes out exactly 4 bytes smaller than its 64-bit form, since each record
// carries one user address. Here the sizes are 24 and 20.
static_assert(sizeof(YatIocCacheIn32) == 20 && offsetof(YatIocCacheIn32, wordCount) == 16);
static_assert(sizeof(YatIocMemoryIn) == 28);
static_assert(offsetof(YatIocMemoryIn, userAddress) == 12 && offsetof(YatIocMemoryIn, byteCount) == 20 &&
              offsetof(YatIocMemoryIn, engine) == 24);
static_assert(sizeof(YatIocMemoryIn32) == 24 && offsetof(YatIocMemoryIn32, engine) == 20);
// 8 header + 4 fpgaId + 256 fileName + 8 imageAddress + 4 imageSize = 280.
static_assert(sizeof(YatFpgaLoadRecord) == 280);
static_assert(offsetof(YatFpgaLoadRecord, fpgaId) == 8 && offsetof(YatFpgaLoadRecord, fileName) == 12 &&
              offsetof(YatFpgaLoadRecord, imageAddress) == 268 && offsetof(YatFpgaLoadRecord, imageSize) == 276);
static_assert(sizeof(YatFpgaLoadRecord32) == 276 && offsetof(YatFpgaLoadRecord32, imageSize) == 272);
static_assert(sizeof(YatIocFillIn) == 32);
static_assert(offsetof(YatIocFillIn, byteCount) == 12 && offsetof(YatIocFillIn, patternAddress) == 16 &&
              offsetof(YatIocFillIn, patternLength) == 24 && offsetof(YatIocFillIn, engine) == 28);
// With the 4-byte patternAddress at 16, patternLength moves from 24 to 20 and engine to 24.
static_assert(sizeof(YatIocFillIn32) == 28 && offsetof(YatIocFillIn32, patternLength) == 20);
static_assert(sizeof(YatIocRegisterListIn) == 20 && offsetof(YatIocRegisterListIn, count) == 16);
static_assert(sizeof(YatIocRegisterListIn32) == 16 && offsetof(YatIocRegisterListIn32, count) == 12);
static_assert(sizeof(YatIocIndexListIn) == 24 && offsetof(YatIocIndexListIn, channel) == 20);
static_assert(sizeof(YatIocIndexListIn32) == 20 && offsetof(YatIocIndexListIn32, channel) == 16);
// userAddress at 16 follows unit and address; count follows it at 24.
static_assert(sizeof(YatIocProcessingWriteIn) == 28 && offsetof(YatIocProcessingWriteIn, userAddress) == 16 &&
              offsetof(YatIocProcessingWriteIn, count) == 24);
static_assert(sizeof(YatIocProcessingWriteIn32) == 24 && offsetof(YatIocProcessingWriteIn32, count) == 20);
// count at 16 precedes userAddress at 20, the reverse of the processing-write record.
static_assert(sizeof(YatIocProcessingReadIn) == 28 && offsetof(YatIocProcessingReadIn, count) == 16 &&
              offsetof(YatIocProcessingReadIn, userAddress) == 20);
static_assert(sizeof(YatIocProcessingReadIn32) == 24 && offsetof(YatIocProcessingReadIn32, userAddress) == 20);
// Three u32 after the header: 8 + 12 = 20 bytes, with value last at 16.
static_assert(sizeof(YatIocWriteCmdIn) == 20 && offsetof(YatIocWriteCmdIn, value) == 16);
