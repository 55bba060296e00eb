// The interface table fillers: the common one, the colour and Bayer variants,
// and one filler per device type with the type's own operations. A type's
// operations act on the first slot of the board that holds the type.
#include <array>
#include <utility>

#include "source/QelAcq/devices/AcqCaps.h"
#include "source/QelAcq/devices/AcqDeviceOps.h"
#include "source/QelAcq/apply/AcqFeatureApply.h"
#include "source/QelAcq/board/YatAcqCustomCmd.h"
#include "source/QelAcq/board/YatBoardEvents.h"
#include "source/QelXfer/acqbuffers/YatAcqBuffers.h"

namespace {

template <std::uint32_t Type>
QelStatus SelectOfType(std::uint32_t board) {
  return AcqSelectInput(board, 1, AcqGetSlotOfType(board, Type));
}

template <std::uint32_t Type>
QelStatus DeselectOfType(std::uint32_t board) {
  return AcqSelectInput(board, 0, AcqGetSlotOfType(board, Type));
}

template <std::uint32_t Type>
QelStatus ControlOfType(std::uint32_t board, std::uint32_t mask, std::int32_t frames, std::int32_t* out) {
  return AcqControl(board, AcqGetSlotOfType(board, Type), mask, frames, out);
}

template <std::uint32_t Type>
QelStatus NameOfType(char* destination) {
  AcqDeviceTypeName(destination, Type);
  return 0;
}

// The four LUT slots are always set together. The type fillers call these after the common filler,
// so the variant's set wins.
void MonoLuts(othStruct* table) {
  table->lutInit = AcqLutInitMono;
  table->lutRead = AcqReadLutMono;
  table->lutWrite = YatAcqStoreLut;
  table->lutProgramAtOpen = YatAcqRewriteLut;
}

void NoLuts(othStruct* table) {
  table->lutInit = nullptr;
  table->lutRead = nullptr;
  table->lutWrite = nullptr;
  table->lutProgramAtOpen = nullptr;
}

void ColourLuts(othStruct* table) {
  table->lutInit = AcqLutInitColor;
  table->lutRead = AcqReadLutColor;
  table->lutWrite = AcqWriteLutColor;
  table->lutProgramAtOpen = AcqProgramLutColor;
}

// kNoLut covers type 8 only.
enum class Variant { kCommon, kColour, kBayer, kNoLut };

constexpr Variant VariantOf(std::uint32_t type) {
  switch (type) {
    case 4: case 5: case 6: return Variant::kColour;
    case 8: return Variant::kNoLut;
    case 9: case 11: return Variant::kBayer;
    default: return Variant::kCommon;
  }
}

// The common filler runs first, then the variant overrides it. For Bayer, AcqFillBayerTable
// installs colour LUTs, and MonoLuts then puts the mono ones back, keeping Bayer defaults and
// caps. The type's own four operations are written only when every fill succeeded.
template <std::uint32_t Type>
QelStatus FillOfType(othStruct* table) {
  if (table == nullptr) return kAcqNoConnector;
  QelStatus status = AcqFillCommonTable(table);
  if (status == 0 && VariantOf(Type) == Variant::kColour) status = AcqFillColourTable(table);
  if (status == 0 && VariantOf(Type) == Variant::kBayer) {
    status = AcqFillBayerTable(table);
    MonoLuts(table);
  }
  if (status == 0 && VariantOf(Type) == Variant::kNoLut) NoLuts(table);
  if (status != 0) return status;
  table->selectInput = SelectOfType<Type>;
  table->deselectInput = DeselectOfType<Type>;
  table->acquisitionControl = ControlOfType<Type>;
  table->deviceName = NameOfType<Type>;
  return 0;
}

// Expands 0..N-1 into FillOfType<1>..FillOfType<N> at compile time, so kFillers[i] fills type i +
// 1.
template <std::size_t... Types>
constexpr std::array<AcqTableFiller, sizeof...(Types)> Fillers(std::index_sequence<Types...>) {
  return {FillOfType<static_cast<std::uint32_t>(Types) + 1>...};
}

constexpr std::array<AcqTableFiller, kAcqDeviceTypeCount> kFillers =
    Fillers(std::make_index_sequence<kAcqDeviceTypeCount>());

}  // namespace

AcqTableFiller AcqDeviceTypeFiller(std::uint32_t type) {
  // Type 0 and types above kAcqDeviceTypeCount give null.
  return type >= 1 && type <= kAcqDeviceTypeCount ? kFillers[type - 1] : nullptr;
}

QelStatus AcqNoOperation() { return 0; }

// The slots the operations of other parts of the module fill (board-private
// commands, internal and onboard buffers) are written by those parts' fillers.
QelStatus AcqFillCommonTable(othStruct* table) {
  // The mono LUTs set here are the default that the colour variant and type 8 later replace.
  if (table == nullptr) return kAcqNoConnector;
  table->noOperation = AcqNoOperation;
  table->defaultPrms = InitAcqDefaultPrms;
  table->capabilities = InitAcqCaps;
  MonoLuts(table);
  table->reopenHwHandle = YatAcqReopenHwHandle;
  table->cameraControlRead = YatAcqGetCameraControl;
  table->cameraControlWrite = YatAcqSetCameraControl;
  table->cameraStatus = YatAcqGetCameraStatus;
  table->setEventMask = YatAcqSetEventMask;
  table->softwareTrigger = YatAcqSoftwareTrigger;
  table->detectedVideoFormat = YatAcqDetectVideoFormat;
  table->unrouteEvents = YatAcqUnrouteEvents;
  // These two fillers run after the slots above are set.
  AcqFillPrivateCommands(table);
  YatAcqFillBufferSlots(table);
  table->startEventThread = StartBoardEventThread;
  table->stopEventThread = StopBoardEventThread;
  return 0;
}

// Only defaults, caps and the four LUT slots are changed. The rest of the table relies on
// AcqFillCommonTable having run first.
QelStatus AcqFillColourTable(othStruct* table) {
  if (table == nullptr) return kAcqNoConnector;
  table->defaultPrms = InitAcqDefaultPrmsColor;
  table->capabilities = InitAcqCapsColor;
  ColourLuts(table);
  return 0;
}

// The colour LUTs installed here are replaced by MonoLuts when FillOfType fills a Bayer type.
QelStatus AcqFillBayerTable(othStruct* table) {
  if (table == nullptr) return kAcqNoConnector;
  table->defaultPrms = InitAcqDefaultPrmsBayer;
  table->capabilities = InitAcqCapsBayer;
  ColourLuts(table);
  return 0;
}
