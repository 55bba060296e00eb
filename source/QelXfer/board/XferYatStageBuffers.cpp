// The automatic internal buffers of an acquisition that feeds host buffers:
// how many fit the board's memory beside a reserve, made whole or, when whole
// frames do not fit, as strips of the frame; then a pair into each.
#include <algorithm>
#include <cstring>
#include <memory>

#include "driver/user/library/Pardow.h"
#include "driver/user/library/YatBoardManager.h"
#include "source/QelBuff/YatBoardBuffers.h"
#include "source/QelXfer/XferManager.h"
#include "source/QelXfer/XferStatus.h"
#include "source/QelXfer/board/XferYat.h"
#include "source/QelXfer/board/XferYatBoardData.h"
#include "source/QelXfer/board/XferYatSizing.h"
#include "source/QelXfer/board/XferYatStages.h"

namespace {

constexpr std::uint32_t kColourBit = 0x40000000;

// Filled once by MakePlan, then only read by the sizing and building steps.
struct Plan {
  std::uint32_t board;
  std::uint32_t connector;
  std::int64_t memoryLeft;
  XferAcqGeometry acq;
  XferStageGeometry geometry;
  std::uint32_t f1;          // 2 for 8-bit pixels under the flat-field correction
  // When 2, it doubles each buffer's lines in MakeBuffers and its bytes in the sizing.
  std::uint32_t f2;
  // A count kept in the board state from an earlier attempt, or FirstCount's.
  std::uint32_t count;
  // Bit 0 of value 0x8570004, passed to every buffer's strip shape.
  std::uint32_t mirrored;
  std::uint32_t storedMode;  // of the selected flat-field buffer, in mode 1
};

constexpr std::uint32_t kCountedCoefficients = 2;  // group value 0x1A0004: one coefficient buffer a frame

// The count of a first attempt: 2, or with the correction on and the
// coefficient buffers counted through, as many as exist one after the other.
std::uint32_t FirstCount(const XferBoardData& data, std::uint32_t coefficientUse) {
  // Even with the coefficient buffers counted, at least two buffers are asked for.
  if (data.flatFieldOn == 0 || coefficientUse != kCountedCoefficients) return 2;
  return std::max(data.internalBuffers, 2u);
}

// What the board's own data leaves of the memory, and the factors it brings.
QelStatus TakeBoardData(const QelHandle* source, const XferAcqDevice& device, std::uint32_t coefficientUse,
                        XferBoardState& board, Plan* plan) {
  XferBoardData data{};
  if (const QelStatus status = XferYatBoardDataOf(source, device, plan->acq, plan->geometry, &data); status != QEL_OK)
    return status;
  // A count stored earlier wins, so a count lowered by a failed mode-1 attempt in MakeFrames is
  // used again. The chosen count is stored back either way.
  plan->count = board.bufferCount != 0 ? board.bufferCount : FirstCount(data, coefficientUse);
  board.bufferCount = plan->count;
  // The coefficient bytes and the LUT bytes leave the share before any buffer is sized.
  plan->memoryLeft = XferTakeRoom(XferTakeRoom(plan->memoryLeft, data.coefficientBytes), data.lutBytes);
  // 8-bit pixels under the correction take twice the bytes through f1.
  plan->f1 = data.flatFieldOn != 0 && plan->acq.bits == 8 ? 2 : 1;
  plan->storedMode = data.storedMode;
  return QEL_OK;
}

// The memory in bytes (megabytes shifted by 20) is split evenly between the cameras, and 0 cameras
// count as 1. 512 MB and 2 cameras give 268435456 bytes each.
QelStatus MemoryLeft(std::uint32_t board, std::int64_t* left) {
  std::uint32_t megabytes = 0, cameras = 0;
  if (const QelHwStatus s = Yat_Man_GetOnboardMemorySize(board, 0, &megabytes); s != QELHW_OK)
    return TranslateStatus(s);
  if (const QelHwStatus s = Yat_Man_GetMaxCamera(board, &cameras); s != QELHW_OK) return TranslateStatus(s);
  *left = (std::int64_t{megabytes} << 20) / (cameras == 0 ? 1 : cameras);
  return QEL_OK;
}

QelStatus ReadGeometry(const QelHandle* source, XferAcqGeometry* acq) {
  // The first failed read ends the loop with its status, and later fields keep their values.
  const std::pair<std::uint32_t, std::uint32_t*> values[] = {
      {0x30004, &acq->mode},     {0xA0004, &acq->width},      {0xC0004, &acq->lines},
      {0x8140004, &acq->frameLines}, {0x8280004, &acq->format}, {0x310004, &acq->multiplier},
      {0x4, &acq->frames},       {0x50004, &acq->depth},      {0x60004, &acq->bits},
      {0x320004, &acq->layout}};
  for (const auto& [id, value] : values)
    if (const QelStatus status = XferSrcValue(source, id, value); status != QEL_OK) return status;
  return QEL_OK;
}

// The geometry needs the bus width, and the board data is sized from the geometry, so
// TakeBoardData comes last among the checked steps.
QelStatus MakePlan(XferObject* xfer, const QelHandle* source, std::uint32_t coefficientUse, Plan* plan) {
  XferAcqDevice device{};
  if (const QelStatus status = XferAcqDeviceOf(source, &device); status != QEL_OK) return status;
  plan->board = device.board;
  plan->connector = device.connector;
  if (const QelStatus status = MemoryLeft(device.board, &plan->memoryLeft); status != QEL_OK) return status;
  if (const QelStatus status = ReadGeometry(source, &plan->acq); status != QEL_OK) return status;
  std::uint32_t bus = 0;
  if (const QelHwStatus s = Yat_Man_GetInternalBusWidth(device.board, &bus); s != QELHW_OK) return TranslateStatus(s);
  if (const QelStatus status = XferStageGeometryOf(plan->acq, bus, &plan->geometry); status != QEL_OK) return status;
  if (const QelStatus status = TakeBoardData(source, device, coefficientUse, xfer->record->board, plan);
      status != QEL_OK)
    return status;
  // The statuses of these three reads are ignored. A value left at 0 gives f2 = 1 and no
  // mirroring.
  std::uint32_t output = 0, busBits = 0, mirror = 0;
  XferSrcValue(source, 0x90004, &output);
  XferSrcValue(source, 0x8680004, &busBits);
  XferSrcValue(source, 0x8570004, &mirror);
  plan->f2 = (output == 8 || output == 16) && (plan->acq.format & kColourBit) != 0 && plan->acq.depth == 16 &&
                     busBits == 32
                 ? 2
                 : 1;
  plan->mirrored = mirror & 1u;
  return QEL_OK;
}

// The stage's three arrays, cleared.
QelStatus Allocate(InternalBufferStage& stage, std::uint32_t count) {
  // Value-initialized, so every handle starts null, and FreeMade skips places never filled.
  stage.handles = new (std::nothrow) QelHandle*[count]();
  stage.records = new (std::nothrow) YatInternalBuffer[count]();
  stage.elements = new (std::nothrow) YatLocalImage[count]();
  // The arrays already made on a partial failure are left for the caller, which frees all three.
  if (stage.handles == nullptr || stage.records == nullptr || stage.elements == nullptr) {
    XferYatLog(__LINE__, "XferYatCheckAcqToHost: = 0x%x", kXferOutOfMemory);
    return kXferOutOfMemory;
  }
  // Each element's size is set before stage.count makes the arrays usable.
  for (std::uint32_t n = 0; n < count; ++n) stage.elements[n].recordSize = kXferAcqElementSize;
  stage.count = count;
  return QEL_OK;
}

// Frees only the arrays, not the board buffers their handles name. Count 0 marks the stage empty
// for the next XferYatCheckAcqToHost.
void FreeArrays(InternalBufferStage& stage) {
  delete[] stage.handles;
  delete[] stage.records;
  delete[] stage.elements;
  stage.handles = nullptr;
  stage.records = nullptr;
  stage.elements = nullptr;
  stage.count = 0;
}

// The buffers made so far, the failed one's place included, in the order made.
void FreeMade(InternalBufferStage& stage, std::uint32_t made) {
  // A failed free is only logged, and its handle is still cleared.
  for (std::uint32_t n = 0; n < made; ++n) {
    if (stage.handles[n] == nullptr) continue;
    if (const QelStatus status = YatBoardBufferFree(stage.handles[n]); status != QEL_OK)
      XferYatLog(__LINE__, "BufferFree: = 0x%x", status);
    stage.handles[n] = nullptr;
  }
}

// A reserve block of `bytes` held in on-board memory while the buffers are made.
class Reserve {
 public:
  // A size of 0 holds nothing yet counts as ok. A size above 32 bits fails without calling the
  // board library.
  Reserve(std::uint32_t board, std::uint32_t connector, std::uint64_t bytes) {
    if (bytes == 0) return;
    ok_ = bytes <= 0xFFFFFFFFu &&
          Yat_InternalBuffer_Create(board, connector, 0, static_cast<std::uint32_t>(bytes), &record_) == QELHW_OK;
    // Only a created block is freed by the destructor, so the block is held exactly for the
    // object's scope.
    held_ = ok_;
  }
  ~Reserve() {
    if (held_) Yat_InternalBuffer_Free(&record_);
  }
  Reserve(const Reserve&) = delete;
  Reserve& operator=(const Reserve&) = delete;
  bool ok() const { return ok_; }

 private:
  YatInternalBuffer record_{};
  bool ok_ = true;
  bool held_ = false;
};

QelStatus MakeBuffers(InternalBufferStage& stage, XferBoardSlot& slot, const Plan& plan, std::uint32_t lines) {
  // Whole-frame buffers pass 0 in the first field of the strip shape, and strip buffers pass the
  // stage height.
  const YatStripShape strip{lines == plan.geometry.height ? 0u : plan.geometry.height, 1, plan.mirrored};
  for (std::uint32_t n = 0; n < stage.count; ++n) {
    QelStatus status = YatBoardBufferCreate(plan.board, plan.geometry.width, lines * plan.f2, plan.geometry.format,
                                            strip, &stage.records[n], &stage.handles[n]);
    // Even a buffer that was made fails when a line alignment is set and the frame-line count is
    // not a multiple of it. With the alignment of 2 set by MakeStrips, an odd count fails.
    if (status == QEL_OK && slot.lineAlignment != 0 && plan.acq.frameLines % slot.lineAlignment != 0)
      status = 0x400528;
    if (status != QEL_OK) {
      // n + 1 takes in the failing place, so a handle made before the alignment check is freed
      // too.
      FreeMade(stage, n + 1);
      return status;
    }
  }
  stage.lines = lines;
  return QEL_OK;
}

QelStatus MakeStrips(XferObject* xfer, InternalBufferStage& stage, XferBoardSlot& slot, const Plan& plan,
                     std::uint32_t reservePercent) {
  XferStripChoice choice{};
  if (const QelStatus status = XferChooseStrips(plan.geometry, stage.count, plan.f1, plan.f2, reservePercent,
                                                plan.memoryLeft, &choice);
      status != QEL_OK)
    return status;
  std::uint32_t layout = 0;
  // Only 2 aligns strips on any line. Any other value, including the initial 0, asks for 2-line
  // alignment.
  XferObjectGetPrm(xfer, 0x200004, &layout);
  slot.lineAlignment = layout == 2 ? 1 : 2;
  // Held only while the strip buffers are made, and freed on return.
  const Reserve reserve(plan.board, plan.connector, choice.reserve);
  if (!reserve.ok()) return kXferOutOfMemory;
  const QelStatus status = MakeBuffers(stage, slot, plan, choice.lines);
  // Rounds up: H = 1000 with 334-line strips gives 3 strips.
  if (status == QEL_OK) stage.strips = (plan.geometry.height + choice.lines - 1) / choice.lines;
  return status;
}

// Whole frames; a failure in mode 2 falls back to strips.
QelStatus MakeFrames(XferObject* xfer, InternalBufferStage& stage, XferBoardSlot& slot, const Plan& plan,
                     std::uint32_t reservePercent, std::uint64_t total) {
  QelStatus status = QEL_OK;
  {
    const Reserve reserve(plan.board, plan.connector, XferFrameReserve(reservePercent, total, plan.memoryLeft));
    if (!reserve.ok()) {
      XferYatLog(__LINE__, "XferYatCheckAcqToHost: = 0x%x", kXferOutOfMemory);
      return kXferOutOfMemory;
    }
    status = MakeBuffers(stage, slot, plan, plan.geometry.height);
  }
  if (status == QEL_OK) return QEL_OK;
  // Mode 2 may cut frames, so it retries as strips. MakeBuffers has already freed the failed
  // attempt's buffers and cleared their handles.
  if (plan.acq.mode == 2) return MakeStrips(xfer, stage, slot, plan, reservePercent);
  // Mode 1 returns the failure, but a count above 2 is lowered by 5 %, at least 1, for the next
  // attempt: 40 becomes 38 and 10 becomes 9.
  if (plan.acq.mode == 1 && stage.count > 2) {
    const std::uint32_t lower = std::max(stage.count * 5 / 100, 1u);
    xfer->record->board.bufferCount = stage.count - lower;
  }
  return status;
}

// Mode 1 may not cut its frames into strips, nor coefficients made for
// another way of acquiring.
bool Mode1WithoutRoom(const Plan& plan, std::uint64_t total) {
  constexpr std::uint32_t kStoredModesWithoutStrips = 0x5;
  // Only a mode-1 total above the memory left is refused. Several frames, a stored mode with bit 0
  // or 2, or a single frame whose lines differ from the stage height refuse it.
  if (plan.acq.mode != 1 || static_cast<std::int64_t>(total) <= plan.memoryLeft) return false;
  return plan.acq.frames > 1 || (plan.storedMode & kStoredModesWithoutStrips) != 0 ||
         (plan.acq.frames == 1 && plan.acq.frameLines != plan.geometry.height);
}

// The pairs into the internal buffers are the connection's own: the
// client's current source, group and pair stay current, so that what the
// client sets while connected (a cycle mode) goes to its own group.
QelStatus AddPairs(XferObject* xfer, XferSource* source, const InternalBufferStage& stage) {
  const QelHandle* acquisition = XferSourceHandleOf(source);
  const QelHandle copy = *acquisition;  // the source may be rebuilt by the adds
  XferRecord& record = *xfer->record;
  const std::uint32_t connected = record.connected;
  XferSource* const currentSource = record.currentSource;
  XferDestinationGroup* const currentGroup = record.currentGroup;
  XferPair* const currentPair = record.currentPair;
  // Connected is cleared for the adds. It is put back afterwards, with the current source, group
  // and pair, whatever the adds return.
  record.connected = 0;
  QelStatus status = QEL_OK;
  // The first failed add stops the loop, and pairs already added stay.
  for (std::uint32_t n = 0; n < stage.count && status == QEL_OK; ++n)
    status = XferObjectAddPair(xfer, &copy, 0, stage.handles[n], 0, nullptr);
  record.connected = connected;
  record.currentSource = currentSource;
  record.currentGroup = currentGroup;
  record.currentPair = currentPair;
  return status;
}

// A group without a first destination does not count, and a source with no groups qualifies.
bool FeedsOnlyHost(const XferSource& source) {
  for (const XferDestinationGroup* group = source.groups; group != nullptr; group = group->next)
    if (group->first != nullptr && group->first->kind != 0) return false;
  return true;
}

// How the host group uses the coefficient buffers (its value 0x1A0004).
std::uint32_t CoefficientUse(const XferSource& source) {
  // No groups reads as 0, which FirstCount treats as not counted through.
  return source.groups != nullptr ? source.groups->prm[0x1A] : 0;
}

}  // namespace

QelStatus XferYatCheckAcqToHost(XferObject* xfer, XferSource* source, std::uint32_t reservePercent) {
  // Sources that feed anything but host buffers get no internal buffers and succeed.
  if (!FeedsOnlyHost(*source)) return QEL_OK;
  Plan plan{};
  if (const QelStatus status = MakePlan(xfer, XferSourceHandleOf(source), CoefficientUse(*source), &plan);
      status != QEL_OK)
    return status;
  XferBoardState& board = xfer->record->board;
  InternalBufferStage& stage = board.stages[plan.connector];
  XferBoardSlot& slot = board.slots[plan.connector];
  // The plan is made first, and it may store a count. A stage that already holds buffers is then
  // kept as it is.
  if (stage.count != 0) return QEL_OK;
  const std::uint64_t one = XferStageBytes(plan.geometry, plan.f1, plan.f2);
  const std::uint32_t count = XferFitCount(plan.count, reservePercent, plan.memoryLeft, one);
  // A 64-bit product, because one is 64-bit.
  const std::uint64_t total = count * one;
  // Refused before any array exists, so the stage stays empty.
  if (Mode1WithoutRoom(plan, total)) return kXferOutOfMemory;
  // Stored so that a later attempt starts from the fitted count.
  board.bufferCount = count;
  if (const QelStatus status = Allocate(stage, count); status != QEL_OK) {
    FreeArrays(stage);
    return status;
  }
  const std::uint64_t reserve = XferFrameReserve(reservePercent, total, plan.memoryLeft);
  // Whole frames are tried when frames plus reserve fit, when more than two buffers fit, or when
  // the memory left is zero or less. Only two buffers that do not fit go straight to strips.
  const bool frames = static_cast<std::int64_t>(reserve + total) <= plan.memoryLeft || count > 2 ||
                      plan.memoryLeft <= 0;
  const QelStatus status = frames ? MakeFrames(xfer, stage, slot, plan, reservePercent, total)
                                  : MakeStrips(xfer, stage, slot, plan, reservePercent);
  // Freeing the arrays returns the stage to count 0. MakeBuffers already freed the board buffers.
  if (status != QEL_OK) {
    FreeArrays(stage);
    return status;
  }
  // The source is recorded before the pairs are added. A failed add returns its status, and the
  // buffers are kept.
  stage.source = source;
  return AddPairs(xfer, source, stage);
}
