/*
 * Finds the device record a handle names, locates internal and onboard buffer records in the
 * shared data, reads one-word acquisition values and frees internal buffer memory. The functions
 * keep no state of their own apart from the function-local mutex. Table lookups range-check every
 * index and give null instead of touching memory outside the table.
 */
#include "source/QelXfer/acqbuffers/YatAcqBufferKit.h"

#include "firmware/win32/QuilletShared.h"
#include "source/QelAcq/AcqApi.h"
#include "source/QelAcq/devices/AcqDetect.h"
#include "source/QelAcq/devices/AcqDeviceHandles.h"

QelStatus YatBufferDeviceOf(QelHandle* handle, YatBufferDevice* out) {
  AcqDeviceRecord* record = nullptr;
  const QelStatus status = AcqGetDeviceRecord(handle, &record);
  // A failing lookup's status gets the acquisition module's bits, so the caller can see which
  // module refused. The device record is read only after a zero status.
  if (status != 0) return status | kQelModuleAcquisition;
  *out = YatBufferDevice{handle, record, record->boardIndex, LowestBitIndex(record->resourceMask),
                         record->slotIndex};
  return 0;
}

YatInternalBufferRecord* YatInternalRecord(std::uint32_t board, std::uint32_t device, std::uint32_t number) {
  if (board >= kYatBuffersBoards || device >= kYatBuffersDevices || number < 1 ||
      number > kYatInternalBuffersPerDevice)
    return nullptr;
  // Record numbers are 1-based, so `number - 1` gives the position within the device's run. For
  // example, board 1, device 2 and number 3 give (kYatBuffersDevices + 2) *
  // kYatInternalBuffersPerDevice + 2.
  const std::uint32_t index = (board * kYatBuffersDevices + device) * kYatInternalBuffersPerDevice + number - 1;
  return &QuilletGetSharedData()->yatBuffers.internal[index];
}

YatOnboardBufferRecord* YatOnboardRecord(std::uint32_t board, std::uint32_t connector, std::uint32_t number) {
  if (board >= kYatBuffersBoards || connector >= kYatConnectors || number < 1 ||
      number > kYatOnboardBuffersPerConnector)
    return nullptr;
  const std::uint32_t index = (board * kYatConnectors + connector) * kYatOnboardBuffersPerConnector + number - 1;
  return &QuilletGetSharedData()->yatBuffers.onboard[index];
}

std::uint32_t YatAcqValue(QelHandle* handle, std::uint32_t id) {
  std::uint32_t value = 0;
  // A failed read and a value of zero look the same to the caller.
  return AcqGetPrm(handle, id, &value) == 0 ? value : 0;
}

std::mutex& YatBufferMutex() {
  // As a function-local static it is built on the first call and shared by every caller in the
  // process.
  static std::mutex mutex;
  return mutex;
}

QelStatus YatFreeMemory(YatInternalBuffer* memory) {
  // A zero size counts as nothing held: the library is not called and 0 is returned. Otherwise the
  // record is cleared after the free, whatever status the free gave.
  if (memory->size == 0) return 0;
  const QelStatus status = TranslateStatus(Yat_InternalBuffer_Free(memory));
  *memory = YatInternalBuffer{};
  return status;
}
