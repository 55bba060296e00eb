// The device operations behind single slots of its interface table: private
// commands, the client's callback, camera-control entries by name, software
// trigger, time stamp, internal and onboard buffers.
#include <cstring>

#include "source/QelAcq/AcqApi.h"
#include "source/QelAcq/AcqApiChange.h"
#include "source/QelAcq/devices/AcqDeviceHandles.h"
#include "source/QelAcq/AcqModule.h"

namespace {

// Index of the camera-control table within the camera parameter block. It holds 32 entries of 9
// words each: a 24-byte name in words 0 to 5, the kind in word 6 and the value in word 8. So entry
// 3 starts at word 27, and its value is word 35.
constexpr std::uint32_t kCameraControlIndex = 73;
constexpr std::uint32_t kControlEntries = 32;
constexpr std::uint32_t kControlEntryWords = 9;
constexpr std::uint32_t kControlNameBytes = 24;
constexpr std::uint32_t kControlKindWord = 6;
constexpr std::uint32_t kControlValueWord = 8;
// Kinds found in word 6. Read-only entries refuse writes. Kept entries are answered from word 8
// without asking the device.
constexpr std::uint32_t kKindReadOnly = 1;
constexpr std::uint32_t kKindKept = 2;
constexpr std::uint32_t kEventCap = 0x700;
constexpr std::uint32_t kTriggerCap = 0x701;
constexpr std::uint32_t kTimeStampCap = 0x702;
constexpr std::uint32_t kInternalBufferCap = 0x707;
constexpr std::uint32_t kOnboardBufferCap = 0x70F;

// Zero passes through unchanged. Any failure gets the acquisition module bits ORed in, so a slot's
// bare code becomes a module status.
QelStatus WithModule(QelStatus status) { return status == 0 ? 0 : status | kQelModuleAcquisition; }

// The handle checked, then its device: held for a change, or only read.
QelStatus Device(QelHandle* handle, AcqDeviceRecord** record, std::optional<AcqDeviceChange>* change = nullptr) {
  if (const QelStatus checked = AcqCheckHandle(handle); checked != 0) return checked;
  // Passing a change makes AcqDeviceFor hold the device. The optional is declared in the caller,
  // so whatever is placed in it lasts until the caller returns.
  return AcqDeviceFor(handle, change != nullptr, change, record);
}

std::uint32_t LevelCap(const AcqDeviceRecord* record, std::uint32_t index) {
  // Level capabilities are one word each, counted from kAcqLevelFirst. The index must lie within
  // that block; nothing here checks it.
  return record->levelCaps.caps[index - kAcqLevelFirst];
}

// Built from the module bits, the index's low 12 bits shifted up one byte, and 0x1F. For the
// trigger capability 0x701 this gives module | 0x7011F.
QelStatus CapAbsent(std::uint32_t index) { return kQelModuleAcquisition | ((index & 0xFFFu) << 8) | 0x1F; }

// The entry of a name (compared within the entry's name field); -1 when
// none comes before the first empty name.
int FindControl(const AcqDeviceRecord* record, const char* name, std::uint32_t nameBytes) {
  const std::uint32_t* table = AcqPrmWords(&record->cam, kCameraControlIndex);
  for (std::uint32_t entry = 0; entry < kControlEntries; ++entry) {
    const char* own = reinterpret_cast<const char*>(table + entry * kControlEntryWords);
    // The table ends at the first empty name, so entries after a gap are never reached.
    if (own[0] == '\0') return -1;
    // A name may fill all 24 bytes with no terminator, so strnlen bounds the length. Requiring
    // equal lengths makes the match exact, so a mere prefix never matches.
    const std::size_t ownLength = strnlen(own, kControlNameBytes);
    const std::size_t length = strnlen(name, nameBytes);
    if (length == ownLength && std::memcmp(own, name, length) == 0) return static_cast<int>(entry);
  }
  return -1;
}

std::uint32_t ControlWord(const AcqDeviceRecord* record, int entry, std::uint32_t word) {
  return AcqPrmWords(&record->cam, kCameraControlIndex)[entry * kControlEntryWords + word];
}

// A buffer or time-stamp operation: the device, then its capability, then
// its slot, whose failure is answered with the module part.
template <auto Slot, typename... Args>
QelStatus CallSlot(QelHandle* handle, std::uint32_t cap, Args... args) {
  AcqDeviceRecord* record = nullptr;
  std::optional<AcqDeviceChange> change;
  if (const QelStatus status = Device(handle, &record, &change); status != 0) return status;
  // The capability is checked before the slot. A device lacking the feature therefore reports
  // CapAbsent even when its slot exists.
  if (LevelCap(record, cap) == 0) return CapAbsent(cap);
  const auto operation = AcqGetOthStructOf(record)->*Slot;
  if (operation == nullptr) return kAcqApiNotSupported;
  return WithModule(operation(handle, args...));
}

// A private command: the device and both buffers checked, then its slot;
// a write's failure is answered with the module part, a read's as it comes.
QelStatus CallPrivate(QelHandle* handle, AcqPrivateOp othStruct::*slot, bool answerWithModule, std::uint32_t command,
                      const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize) {
  // A private read may write registers as well: both change the device.
  AcqDeviceRecord* record = nullptr;
  std::optional<AcqDeviceChange> change;
  if (const QelStatus status = Device(handle, &record, &change); status != 0) return status;
  // A buffer may be null only when its size is zero. The number passed to AcqApiEmpty matches the
  // argument's position in the public call, counting the handle as 1 (in is 3, out is 5).
  if (inSize != 0 && in == nullptr) return AcqApiEmpty(3);
  if (outSize != 0 && out == nullptr) return AcqApiEmpty(5);
  const AcqPrivateOp operation = AcqGetOthStructOf(record)->*slot;
  if (operation == nullptr) return kAcqApiNotSupported;
  const QelStatus status = operation(handle, command, in, inSize, out, outSize);
  return answerWithModule ? WithModule(status) : status;
}

}  // namespace

QelStatus AcqPrivateRead(QelHandle* handle, std::uint32_t command, const void* in, std::uint32_t inSize, void* out,
                         std::uint32_t outSize) {
  return CallPrivate(handle, &othStruct::privateRead, false, command, in, inSize, out, outSize);
}

QelStatus AcqPrivateWrite(QelHandle* handle, std::uint32_t command, const void* in, std::uint32_t inSize, void* out,
                          std::uint32_t outSize) {
  return CallPrivate(handle, &othStruct::privateWrite, true, command, in, inSize, out, outSize);
}

QelStatus AcqRegisterCallback(QelHandle* handle, std::uint32_t mask, std::uint64_t callback, std::uint64_t context,
                              const QelHandle* client) {
  AcqDeviceRecord* record = nullptr;
  std::optional<AcqDeviceChange> change;
  if (const QelStatus status = Device(handle, &record, &change); status != 0) return status;
  // An existing callback blocks a new one when this process has its own callback, or when the
  // device belongs to another process.
  if (record->callbackToken != 0 && (AcqHasOwnCallback(record) || !AcqIsOwnDevice(record->boardIndex, record->slotIndex)))
    return kAcqApiInUse;
  // An empty mask is refused before the capability is consulted.
  if (mask == 0) return kQelModuleAcquisition | 0x235;
  // The two lowest bits are always allowed; every other bit must appear in the event capability
  // word. For example, mask 0x5 against a capability of 0 leaves 0x4 and is refused, while 0x3
  // always passes.
  if (((mask & ~0x3u) & ~LevelCap(record, kEventCap)) != 0) return kAcqApiNotAllowed;
  return WithModule(AcqModRegisterCallback(handle, mask, callback, context, client));
}

QelStatus AcqUnregisterCallback(QelHandle* handle, std::uint64_t callback) {
  AcqDeviceRecord* record = nullptr;
  std::optional<AcqDeviceChange> change;
  if (const QelStatus status = Device(handle, &record, &change); status != 0) return status;
  // Other processes read 0 for the stored callback, so in those processes only callback 0 passes
  // the check below.
  std::uint64_t registered = 0;
  AcqGetPrm(handle, 0x7040008, &registered);
  // Callback 0 unregisters whatever is registered. Any other value must equal the stored one.
  if (callback != 0 && callback != registered) return kQelModuleAcquisition | 0x235;
  return WithModule(AcqModUnregisterCallback(handle));
}

QelStatus AcqGetCameraControl(QelHandle* handle, const char* name, std::uint32_t* out) {
  AcqDeviceRecord* record = nullptr;
  // Only reads, so no change is held, unlike the setters.
  if (const QelStatus status = Device(handle, &record); status != 0) return status;
  if (name == nullptr) return AcqApiNullOut(2);
  if (out == nullptr) return AcqApiNullOut(3);
  const int entry = FindControl(record, name, kControlNameBytes);
  if (entry < 0) return AcqApiEmpty(2);
  // Kept entries are answered from the table's value word. All others are read from the device by
  // entry number, with the camera block passed along.
  if (ControlWord(record, entry, kControlKindWord) == kKindKept) {
    *out = ControlWord(record, entry, kControlValueWord);
    return 0;
  }
  const othStruct* table = AcqGetOthStructOf(record);
  if (table->cameraControlRead == nullptr) return kAcqApiNotSupported;
  return WithModule(table->cameraControlRead(handle, static_cast<std::uint32_t>(entry), out, &record->cam));
}

QelStatus AcqSetCameraControl(QelHandle* handle, const char* name, std::uint32_t value) {
  AcqDeviceRecord* record = nullptr;
  std::optional<AcqDeviceChange> change;
  if (const QelStatus status = Device(handle, &record, &change); status != 0) return status;
  if (name == nullptr) return AcqApiNullOut(2);
  if (AcqIsLocked(record)) return kAcqApiLocked;
  const int entry = FindControl(record, name, kControlNameBytes);
  // A read-only entry gets the same status as an unknown name.
  if (entry < 0 || ControlWord(record, entry, kControlKindWord) == kKindReadOnly) return AcqApiEmpty(2);
  const othStruct* table = AcqGetOthStructOf(record);
  if (table->cameraControlWrite == nullptr) return kAcqApiNotSupported;
  AcqValidationContext context = AcqRecordContext(record);
  return WithModule(table->cameraControlWrite(handle, static_cast<std::uint32_t>(entry), value, &context));
}

QelStatus AcqSoftwareTrigger(QelHandle* handle, std::uint32_t kind) {
  AcqDeviceRecord* record = nullptr;
  std::optional<AcqDeviceChange> change;
  if (const QelStatus status = Device(handle, &record, &change); status != 0) return status;
  const othStruct* table = AcqGetOthStructOf(record);
  // Here the slot is checked before the capability, the reverse of CallSlot. The slot's status is
  // also returned without module bits.
  if (table->softwareTrigger == nullptr) return kAcqApiNotSupported;
  // kind is a bit set tested against the trigger capability. For example, kind 2 against a word of
  // 1 shares no bit and yields CapAbsent(0x701).
  if ((kind & LevelCap(record, kTriggerCap)) == 0) return CapAbsent(kTriggerCap);
  return table->softwareTrigger(handle, kind);
}

QelStatus AcqResetTimeStamp(QelHandle* handle, std::uint32_t* out) {
  // out is only read. The slot gets the value out points to, or 0 when out is null.
  return CallSlot<&othStruct::resetTimeStamp>(handle, kTimeStampCap, out != nullptr ? *out : 0u);
}

QelStatus AcqCreateInternalBuffers(QelHandle* handle, std::uint32_t* out) {
  // out is checked before the handle, so a null out is reported even for a bad handle.
  if (out == nullptr) return AcqApiEmpty(2);
  return CallSlot<&othStruct::internalBufferCreate>(handle, kInternalBufferCap, out);
}

QelStatus AcqFreeInternalBuffer(QelHandle* handle, std::uint32_t number) {
  return CallSlot<&othStruct::internalBufferFree>(handle, kInternalBufferCap, number);
}

QelStatus AcqWriteInternalBuffer(QelHandle* handle, std::uint32_t number, QelHandle* buffer, std::uint64_t extra) {
  return CallSlot<&othStruct::internalBufferWrite>(handle, kInternalBufferCap, number, buffer, extra);
}

QelStatus AcqReadInternalBuffer(QelHandle* handle, std::uint32_t number, QelHandle* buffer, std::uint64_t extra) {
  return CallSlot<&othStruct::internalBufferRead>(handle, kInternalBufferCap, number, buffer, extra);
}

QelStatus AcqCreateOnboardBuffer(QelHandle* handle, std::uint32_t* out) {
  if (out == nullptr) return AcqApiEmpty(2);
  return CallSlot<&othStruct::onboardBufferCreate>(handle, kOnboardBufferCap, out);
}

QelStatus AcqFreeOnboardBuffer(QelHandle* handle, std::uint32_t number) {
  return CallSlot<&othStruct::onboardBufferFree>(handle, kOnboardBufferCap, number);
}

QelStatus AcqWriteOnboardBuffer(QelHandle* handle, std::uint32_t number, QelHandle* buffer) {
  // Onboard buffers take no extra argument, so 0 fills the slot's last parameter.
  return CallSlot<&othStruct::onboardBufferWrite>(handle, kOnboardBufferCap, number, buffer, 0u);
}

QelStatus AcqReadOnboardBuffer(QelHandle* handle, std::uint32_t number, QelHandle* buffer) {
  return CallSlot<&othStruct::onboardBufferRead>(handle, kOnboardBufferCap, number, buffer, 0u);
}
