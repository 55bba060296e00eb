// The onboard pixel processor's records: the board-side device table, the
// per-board records of the server side with their owners and callbacks (all
// in the server driver's shared data section), the 1592-byte device
// description and object record, the board function table and the statuses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/processes/process.h"
#include "source/QelAPI/QelProcessOwner.h"
#include "source/QelAPI/QelHandle.h"
#include "source/QelAPI/QelStatus.h"

inline constexpr std::uint32_t kPixProFirstCommand = 19000;
inline constexpr std::uint32_t kPixProLastCommand = 19033;
inline constexpr std::uint32_t kPixProBoards = 16;       // server-side records: boards 0-15
inline constexpr std::uint32_t kPixProBoardSlots = 17;   // board-side table: boards 0-16
inline constexpr std::uint32_t kPixProMaxDevices = 2;
inline constexpr std::uint32_t kPixProRegisters = 1024;  // a processing unit's index registers
inline constexpr std::uint32_t kPixProMemoryBytes = 1u << 20;
inline constexpr std::uint32_t kPixProEntries = 32;
inline constexpr std::uint32_t kPixProMessageClass = 4;
inline constexpr char kPixProDesignName[] = "Base Dravin";
inline constexpr char kPixProBoardLibrary[] = "Pardow.DLL";

// Statuses (module part 0x5800000 ORed onto the kinds the board part answers).
inline constexpr QelStatus kPixProModule = kQelModulePixelProcessor;
inline constexpr QelStatus kPixProBadHandle = 0x5801601;
inline constexpr QelStatus kPixProBadAttachHandle = 0x5808901;
inline constexpr QelStatus kPixProBadLut = 0x5810401;
inline constexpr QelStatus kPixProNoTable = 0x580004B;
inline constexpr QelStatus kPixProInvalidObject = 0x580007B;
inline constexpr QelStatus kPixProOutOfRange = 0x5800133;
inline constexpr QelStatus kPixProNoReference = 0x5800132;
inline constexpr QelStatus kPixProInUse = 0x5800054;
inline constexpr QelStatus kPixProNotSupported = 0x5800046;
inline constexpr QelStatus kPixProNoMemory = 0x5800047;
inline constexpr QelStatus kPixProNoHandleMemory = 0x5801547;
inline constexpr QelStatus kPixProNullOutput = 0x5800336;
inline constexpr QelStatus kPixProCountTooLarge = 0x5801B2A;
inline constexpr QelStatus kPixProIndexTooLarge = 0x5801C2A;
inline constexpr QelStatus kPixProLutEmpty = 0x5800411;
inline constexpr QelStatus kPixProLutBank = 0x5800333;
inline constexpr QelStatus kPixProUnsupportedSize = 0x5800035;
inline constexpr QelStatus kPixProOldLayout = 0x5800034;
inline constexpr QelStatus kPixProModeUnsupported = 0x580004C;
inline constexpr QelStatus kPixProOtherObject = 0x5800235;
inline constexpr QelStatus kPixProRegisterRange = 0x5800233;
inline constexpr QelStatus kPixProStatusMode = 0x3000232;
// Kinds the board part answers for callbacks and the event thread.
inline constexpr QelStatus kPixProKindBadBoard = 309;
inline constexpr QelStatus kPixProKindBadDevice = 565;
inline constexpr QelStatus kPixProKindTaken = 821;
inline constexpr QelStatus kPixProKindThread = 86;
inline constexpr QelStatus kPixProKindKeepText = 40;  // slots 2 and 3: the text lives in the record

// ORs the module part onto a non-zero status.
constexpr QelStatus PixProTagged(QelStatus status) { return status == 0 ? 0 : status | kPixProModule; }

// ---- Board-side device table (per board 0 to 16) --------------------------------
struct PixProBoardDevice {
  std::uint32_t kind;  // 2 when the host DMA type's bit 0 is set, else 0
  char designName[128];
  std::uint32_t fpgaIndex;
  std::uint32_t present;
  std::uint8_t reserved[1784 - 140];
};
static_assert(sizeof(PixProBoardDevice) == 1784);
static_assert(offsetof(PixProBoardDevice, fpgaIndex) == 132);
static_assert(offsetof(PixProBoardDevice, present) == 136);

struct PixProBoardDevices {
  std::uint32_t count;
  PixProBoardDevice devices[kPixProMaxDevices];
};
static_assert(sizeof(PixProBoardDevices) == 4 + 2 * 1784);

// ---- The device description and the object record -----------------------------
struct PixProEntry {
  char text[16];            // parameter 0x190010
  std::uint32_t words[6];   // entry words 4-9
};
static_assert(sizeof(PixProEntry) == 40);

// From byte 112 of the record; word n of the block is parameter-block word n.
struct PixProParameterBlock {
  std::uint32_t designNumber;   // word 0: parameter 4
  char name[128];               // words 1-32: parameter 0x10080
  std::uint32_t levels[6];      // words 33-38: parameters 0xD0004-0x120004
  std::uint32_t entryCount;     // word 39: 0x1B0004
  std::uint32_t currentEntry;   // word 40: 0x1C0004
  PixProEntry entries[kPixProEntries];  // from byte 164: 0x1D0500
  std::uint32_t pad;
  std::uint64_t descriptorCopy;  // the attach state
  std::uint64_t attachObject;
  std::uint64_t attachContext;
  std::uint32_t attachMode;      // 0x1E0004
  std::uint32_t zero;
};
static_assert(offsetof(PixProParameterBlock, levels) == 33 * 4);
static_assert(offsetof(PixProParameterBlock, entryCount) == 39 * 4);
static_assert(offsetof(PixProParameterBlock, entries) == 164);
static_assert(offsetof(PixProParameterBlock, attachMode) == 1472);
static_assert(sizeof(PixProParameterBlock) == 1592 - 112);

// Word 0 the device index; words 1-27 the description's words (1 the
// register count, 24 the attach modes offered); then the parameter block.
struct PixProRecord {
  std::uint32_t words[28];
  PixProParameterBlock block;
};
static_assert(sizeof(PixProRecord) == 1592);
static_assert(offsetof(PixProRecord, block) == 112);
inline constexpr std::uint32_t kPixProWordRegisters = 1;
inline constexpr std::uint32_t kPixProWordAttachModes = 24;
inline constexpr std::uint32_t kPixProAttachModes = 0x30003;

// ---- Server-side records (shared) -----------------------------------------------
struct PixProDeviceSlot {
  std::uint64_t ownerHandle;  // the owner's handle object, in the owner process
  PixProRecord description;
  std::uint32_t referenceCount;
  std::uint32_t stamp;           // the opener's instance stamp
  std::uint32_t ownerProcessId;
  std::uint32_t reserved;
};
static_assert(sizeof(PixProDeviceSlot) == 1616);

struct PixProBoardRecord {
  std::uint32_t deviceCount;
  std::uint32_t reserved;
  PixProDeviceSlot devices[kPixProMaxDevices];
};
static_assert(sizeof(PixProBoardRecord) == 3240);
static_assert(offsetof(PixProBoardRecord, devices[0].ownerHandle) == 8);
static_assert(offsetof(PixProBoardRecord, devices[0].description) == 16);
static_assert(offsetof(PixProBoardRecord, devices[0].referenceCount) == 1608);
static_assert(offsetof(PixProBoardRecord, devices[0].stamp) == 1612);
static_assert(offsetof(PixProBoardRecord, devices[0].ownerProcessId) == 1616);

// A device's callback: who registered it, what to call.
struct PixProCallbackRecord {
  std::uint8_t descriptor[32];
  std::uint64_t function;
  std::uint64_t context;
  std::uint32_t eventValue;
  std::uint32_t counter;
  std::uint32_t queueCleared;  // the board's class-4 queue was cleared by this registration
  std::uint32_t reserved;
  plat::ProcessIdentity registrant;
};
static_assert(sizeof(PixProCallbackRecord) == 80);

struct PixProShared {
  std::int32_t processCounter;  // instances open (interlocked)
  std::uint32_t lastStamp;      // the last instance stamp given (interlocked, never reused)
  PixProBoardRecord boards[kPixProBoards];
  // Owner words beside the records (QelProcessOwner.h; 0: free).
  QelOwnerWord claims[kPixProBoards][kPixProMaxDevices];
  PixProCallbackRecord callbacks[kPixProBoards][kPixProMaxDevices];
  PixProBoardDevices boardDevices[kPixProBoardSlots];
};
static_assert(offsetof(PixProShared, boards) == 8);

// ---- The board function table ----------------------------------------------------
// Register blocks and memory: six request words (register or offset, count,
// width, flags, bytes, 0).
struct PixProBlock {
  std::uint32_t start;
  std::uint32_t count;
  std::uint32_t width;
  std::uint32_t flags;
  std::uint32_t bytes;
  std::uint32_t zero;
};
static_assert(sizeof(PixProBlock) == 24);

struct PixProCallback {
  const std::uint8_t* descriptor;  // 32 bytes, or null
  std::uint64_t function;
  std::uint64_t context;
  std::uint32_t eventValue;
};

// Board functions answer 0, a kind or a board status translated; the server
// ORs the module part onto what they answer.
struct PixProFunctionTable {
  QelStatus (*getDeviceCount)(std::uint32_t board, std::uint32_t* count);
  QelStatus (*getDefaults)(std::uint32_t board, std::uint32_t device, PixProRecord* description);
  QelStatus (*getPrm)(std::uint32_t board, std::uint32_t device, std::uint32_t id, void* value);
  QelStatus (*setPrm)(std::uint32_t board, std::uint32_t device, std::uint32_t id, const void* value);
  QelStatus (*reset)(std::uint32_t board, std::uint32_t device);
  QelStatus (*loadFirmware)(std::uint32_t board, std::uint32_t device, const char* path);
  QelStatus (*deviceStatus)(std::uint32_t board, std::uint32_t device, std::uint32_t size, void* out);
  QelStatus (*writeRegisters)(std::uint32_t board, std::uint32_t device, std::uint32_t reg, std::uint32_t count,
                              const std::uint64_t* values);
  QelStatus (*writeRegisterBlock)(std::uint32_t board, std::uint32_t device, const PixProBlock& block,
                                  const std::uint8_t* data);
  QelStatus (*attach)(std::uint32_t board, std::uint32_t device, std::uint64_t object, std::uint64_t context,
                      std::uint32_t mode, const void* descriptor);
  QelStatus (*detach)(std::uint32_t board, std::uint32_t device, std::uint64_t object);
  QelStatus (*release)(std::uint32_t board, std::uint32_t device);
  QelStatus (*loadLut)(std::uint32_t board, std::uint32_t device, const QelHandle* lut, std::uint32_t first);
  QelStatus (*slot13)(std::uint32_t board, std::uint32_t device);
  QelStatus (*slot14)(std::uint32_t board, std::uint32_t device);
  QelStatus (*readRegisters)(std::uint32_t board, std::uint32_t device, std::uint32_t reg, std::uint32_t count,
                             std::uint64_t* values);
  QelStatus (*readRegisterBlock)(std::uint32_t board, std::uint32_t device, const PixProBlock& block,
                                 std::uint8_t* data);
  QelStatus (*writeMemory)(std::uint32_t board, std::uint32_t device, std::uint32_t offset, const std::uint8_t* data,
                           std::uint32_t bytes);
  QelStatus (*readMemory)(std::uint32_t board, std::uint32_t device, std::uint32_t offset, std::uint8_t* data,
                          std::uint32_t bytes);
  QelStatus (*registerCallback)(std::uint32_t board, std::uint32_t device, const PixProCallback& callback);
  QelStatus (*unregisterCallback)(std::uint32_t board, std::uint32_t device, std::uint64_t function);
  void (*slot21)();
};
static_assert(sizeof(PixProFunctionTable) == 22 * sizeof(void*));

// The board part's table (null when it cannot be had).
const PixProFunctionTable* GetPixProFunctions();
// The module's block of the shared data section.
PixProShared* PixProSharedBlock();
