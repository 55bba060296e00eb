// The decoder: one event source of the board's deferred routine becomes
// channel, transfer or I/O-line messages in the queues of the processes the
// source is routed to.
#include <cstring>

#include "driver/kernel/messages/MsgRouting.h"
#include "driver/kernel/board/ResourceManager.h"
#include "driver/kernel/core/StavroLog.h"
#include "platform/kernel/sync/time.h"

namespace {

// Channel c's registers sit at its base plus c times this stride, so channel 2's status word is
// read at 0x106C + 0x800 = 0x186C.
constexpr std::uint32_t kChannelStride = 0x400;
constexpr std::uint32_t kChannelStatus = 0x106C;
constexpr std::uint32_t kEventEnables = 0x418;
constexpr std::uint32_t kTransferEventStatus = 0x126C;
constexpr std::uint32_t kIoLevels820 = 0x820;
constexpr std::uint32_t kIoLevels80C = 0x80C;

// OR'd into the tag of sources 448..449 and 452..453 only, so a queue owner can tell the two runs
// apart although both carry event bit 0x10.
constexpr std::uint32_t kTagUnitFlag1 = 1u << 8;
constexpr std::uint32_t kTagUnitFlag2 = 1u << 9;

// How a run of channel-event sources is delivered.
struct ChannelSource {
  // Inclusive run of sources; the channel is the offset into the run. `stamp` selects the counter
  // reading taken at decode (else 0), `timeStampCopy` allows Deliver's time-stamp copy, and
  // `tagCarriesSource` builds the tag from the source number instead of the flags.
  std::uint32_t first, last;
  std::uint32_t eventBit;
  bool stamp;
  bool timeStampCopy;
  bool needsFieldMode;  // nothing is delivered on a channel without a field mode
  std::uint32_t tagFlags;
  bool tagCarriesSource;
};

// Searched front to back by FindChannelSource; the runs do not overlap, and a source in no run is
// dropped with QELHW_OK.
constexpr ChannelSource kChannelSources[] = {
    {267, 270, 0x4000000, true, false, false, 0, false},
    {271, 274, 0x1000000, true, true, false, 0, false},
    {352, 355, 0x8, false, false, false, 0, false},
    {368, 371, 0x10, false, false, false, 0, false},
    {416, 419, 0x20, false, false, false, 0, false},
    {420, 423, 0x80000, true, true, false, 0, false},
    {424, 427, 0x800000, true, true, false, 0, false},
    {428, 431, 0x2000000, false, false, false, 0, false},
    {432, 435, 0x30000, false, false, true, 0, false},
    {436, 439, 0x300000, false, false, true, 0, false},
    {440, 443, 0x50000, false, false, true, 0, false},
    {444, 447, 0x500000, false, false, true, 0, false},
    {448, 449, 0x10, false, false, false, kTagUnitFlag1, false},
    {452, 453, 0x10, false, false, false, kTagUnitFlag2, false},
    {464, 465, 0x800, false, false, true, 0, false},
    {576, 577, 0x2000, false, false, false, 0, true},
    {592, 593, 0x4000, false, false, false, 0, true},
    {608, 609, 0x400, false, false, false, 0, true},
};

const ChannelSource* FindChannelSource(std::uint32_t source) {
  for (const ChannelSource& entry : kChannelSources)
    if (source >= entry.first && source <= entry.last) return &entry;
  return nullptr;
}

// One channel event about to be delivered.
struct ChannelEvent {
  // `channel` indexes the routing arrays, `source` only decides the later time-stamp replacement
  // in Deliver.
  std::uint32_t channel;
  std::uint32_t eventBit;
  std::uint32_t statusWord;
  std::uint64_t timeStamp;
  std::uint32_t tag;
  bool timeStampCopy;
  std::uint32_t source;
};

// The low four bits of the board slot moved to bits 4..7 of a tag or unit: slot 18 gives (18 & 15)
// << 4 = 0x20.
std::uint32_t BoardBits(YatBoardExtension* board) { return (board->boardSlot & 15u) << 4; }

// The row is the board's slot, not a process's; channels 0..3 map to time-stamp queues 0..3, and
// channel 5 would land on the second one.
YatMsgQueue* TimeStampQueue(YatBoardExtension* board, std::uint32_t channel) {
  return YatProcessQueue(YatBoardManager(board), board->boardSlot, YAT_MSG_TIMESTAMP_QUEUE + channel % 4);
}

// Kernel action, message and time-stamp copy of one channel event.
QelHwStatus Deliver(YatBoardExtension* board, const ChannelEvent& event) {
  // Steps run in this order and the first failure stops the rest: the owner check, the kernel
  // action, the owner's message, then the time-stamp copy.
  YatEventRouting* routing = YatBoardRouting(board);
  const std::uint32_t c = event.channel;
  const std::uint32_t owner = routing->channelEventOwner[c].load();
  // An unrouted channel gets nothing, not even the kernel action.
  if (owner >= kYatNoOwner) return QELHW_OK;
  if ((routing->channelKernelMask[c].load() & event.eventBit) != 0) {
    QelHwStatus status = YatAcqPixelClockEvent(board, c, event.eventBit);
    if (status != QELHW_OK) return status;
  }
  YatManagerExtension* manager = YatBoardManager(board);
  if (manager == nullptr) return QELHW_ERROR_NULL_PTR;
  YatChannelMessage message{event.eventBit, event.statusWord, event.timeStamp, event.tag};
  // The message goes to the owner only when its message mask holds this event bit; the kernel mask
  // is checked separately above.
  if ((routing->channelMessageMask[c].load() & event.eventBit) != 0) {
    QelHwStatus status = AddMsgToFifo(YatProcessQueue(manager, owner, YAT_MSG_TYPE_CHANNEL), &message);
    if (status != QELHW_OK) return status;
  }
  const YatChannelFieldState& fields = routing->fields[c];
  // The copy needs all four: a run that allows it, a channel below kYatTimeStampChannels,
  // notification mode 1, and the event bit in the notification mask.
  if (!event.timeStampCopy || c >= kYatTimeStampChannels || fields.notificationMode != 1 ||
      (fields.notificationMask & event.eventBit) == 0)
    return QELHW_OK;
  // Sources 271..274 carry the board's own status time stamp instead of the decode counter;
  // channel 1 reads index 26.
  if (event.source >= 271 && event.source <= 274) message.timeStamp = YatStatusTimeStamp(board, 25 + c);
  return AddMsgToFifo(TimeStampQueue(board, c), &message);
}

// Zeroed first so a failed read leaves the caller a defined 0.
QelHwStatus ReadChannelStatus(YatBoardExtension* board, std::uint32_t channel, std::uint32_t* value) {
  *value = 0;
  return Yat_ReadReg(board, kChannelStatus + channel * kChannelStride, value);
}

QelHwStatus DecodeChannelSource(YatBoardExtension* board, const ChannelSource& entry, std::uint32_t source,
                                std::uint64_t stamp) {
  // Source 273 in run 271..274 gives channel 2.
  const std::uint32_t c = source - entry.first;
  std::uint32_t statusWord = 0;
  QelHwStatus status = ReadChannelStatus(board, c, &statusWord);
  YatEventRouting* routing = YatBoardRouting(board);
  // A failed read is returned; an unrouted channel returns OK without delivery.
  if (status != QELHW_OK || routing->channelEventOwner[c].load() >= kYatNoOwner) return status;
  if (entry.needsFieldMode && routing->fields[c].fieldMode == 0) return QELHW_OK;
  // Source 449 on board slot 3 gives 1 | 0x30 | 0x100 = 0x131; with the source in the tag, source
  // 577 gives 0x24100 + 0x30 + 1 = 0x24131.
  std::uint32_t tag = c | BoardBits(board) | entry.tagFlags;
  if (entry.tagCarriesSource) tag = source * 256 + BoardBits(board) + c;
  return Deliver(board, {c, entry.eventBit, statusWord, entry.stamp ? stamp : 0, tag, entry.timeStampCopy, source});
}

// Sources 258..260: pixel clock of a camera, lost or present.
QelHwStatus DecodePixelClock(YatBoardExtension* board, std::uint32_t source) {
  // The channel comes from the board's mapping of the source, not from its offset.
  const std::uint32_t c = YatEventChannelOf(board, source);
  std::uint32_t enables = 0;
  QelHwStatus status = Yat_ReadReg(board, kEventEnables, &enables);
  if (status != QELHW_OK) return status;
  // Sources 258, 259 and 260 test enable bits 0, 4 and 8; a set bit reports present (0x4), a clear
  // one lost (0x2).
  const std::uint32_t presentBit = 1u << ((source - 258) * 4);
  const std::uint32_t eventBit = (enables & presentBit) != 0 ? 0x4 : 0x2;
  return Deliver(board, {c, eventBit, 0, 0, c | BoardBits(board), false, source});
}

// Source 261: transfer events of channel 0 and of the second channel.
QelHwStatus DecodeTransferEvent(YatBoardExtension* board) {
  // Bit 0 is channel 0's event, bit 1 that of the channel source 262 maps to; both may be
  // delivered from one read.
  std::uint32_t events = 0;
  QelHwStatus status = Yat_ReadReg(board, kTransferEventStatus, &events);
  if (status != QELHW_OK) return status;
  if ((events & 0x1) != 0) {
    std::uint32_t statusWord = 0;
    status = ReadChannelStatus(board, 0, &statusWord);
    // A failed read or delivery for bit 0 ends the decode before bit 1 is looked at.
    if (status == QELHW_OK) status = Deliver(board, {0, 0x200, statusWord, 0, BoardBits(board), false, 261});
    if (status != QELHW_OK) return status;
  }
  if ((events & 0x2) != 0) {
    const std::uint32_t c = YatEventChannelOf(board, 262);
    std::uint32_t statusWord = 0;
    status = ReadChannelStatus(board, c, &statusWord);
    if (status != QELHW_OK) return status;
    // When the mapped channel is also 0, its event uses 0x8000000 so it stays distinct from bit
    // 0's 0x200 on the same channel.
    const std::uint32_t eventBit = c == 0 ? 0x8000000u : 0x200u;
    return Deliver(board, {c, eventBit, statusWord, 0, c | BoardBits(board), false, 261});
  }
  return QELHW_OK;
}

QelHwStatus AppendIoLine(YatBoardExtension* board, std::uint32_t owner, std::uint32_t kind, std::uint32_t level,
                         std::uint32_t line, std::uint32_t unit) {
  // An unrouted line is dropped with OK; the unit gets the board bits so owners of several boards
  // can tell them apart.
  if (owner >= kYatNoOwner) return QELHW_OK;
  YatManagerExtension* manager = YatBoardManager(board);
  if (manager == nullptr) return QELHW_ERROR_NULL_PTR;
  YatIoLineMessage message{sizeof(YatIoLineMessage), {0, 0, 0}, kind, level, line, unit | BoardBits(board)};
  return AddMsgToFifo(YatProcessQueue(manager, owner, YAT_MSG_TYPE_IO_LINE), &message);
}

QelHwStatus DecodeIoLine(YatBoardExtension* board, std::uint32_t source) {
  YatEventRouting* routing = YatBoardRouting(board);
  std::uint32_t value = 0;
  if (source >= 320 && source <= 323) {
    const std::uint32_t line = source - 320;
    QelHwStatus status = Yat_ReadReg(board, kIoLevels820, &value);
    std::uint32_t channelStatus = 0;
    if (status == QELHW_OK) status = ReadChannelStatus(board, 0, &channelStatus);
    if (status != QELHW_OK) return status;
    const std::uint32_t level = (value & (1u << (20 + line))) != 0 ? 1 : 2;
    return AppendIoLine(board, routing->ioLineOwner[line].load(), 0, level, line, 0);
  }
  if (source >= 384 && source <= 391) {
    const std::uint32_t line = source - 384;
    QelHwStatus status = Yat_ReadReg(board, kIoLevels80C, &value);
    if (status != QELHW_OK) return status;
    const std::uint32_t level = (value & (1u << (24 + line))) != 0 ? 1 : 2;
    return AppendIoLine(board, routing->ioLineOwner[8 + line].load(), 0, level, line, 1);
  }
  QelHwStatus status = ReadChannelStatus(board, 0, &value);
  if (status != QELHW_OK) return status;
  return AppendIoLine(board, routing->ioLineOwner[0].load(), 4, 0, 0, 0);
}

}  // namespace

// Transfer messages are in HostMessage.cpp.
QelHwStatus DecodeHostMessage(YatBoardExtension* board, std::uint64_t stamp);

QelHwStatus DecodeInterruptMessages(YatBoardExtension* board, std::uint32_t source) {
  // Read before any check, so the channel runs whose entries ask for it carry this one reading.
  std::uint64_t stamp = plat::kernel::query_performance_counter(nullptr);
  if (board == nullptr || YatBoardRouting(board) == nullptr) return QELHW_ERROR_NULL_PTR;
  YatManagerExtension* manager = YatBoardManager(board);
  if (manager == nullptr) return QELHW_ERROR_NULL_PTR;
  if ((manager->traceFlags & kTraceEvents) != 0)
    STAVRO_LOG(kLogTrace, "%s: DecodeInterruptMessages => Board(%d) event %u", static_cast<int>(board->boardSlot),
               source);
  // Host messages, pixel clock, transfer events and I/O lines have their own decoders; every other
  // source goes to the channel table.
  if (source == 256) return DecodeHostMessage(board, stamp);
  if (source >= 258 && source <= 260) return DecodePixelClock(board, source);
  if (source == 261) return DecodeTransferEvent(board);
  if ((source >= 320 && source <= 323) || (source >= 384 && source <= 391) || source == 400)
    return DecodeIoLine(board, source);
  const ChannelSource* entry = FindChannelSource(source);
  if (entry == nullptr) return QELHW_OK;
  return DecodeChannelSource(board, *entry, source, stamp);
}

// Latched bits 0..7 become sources 384..391 and bit 16 source 400; every set bit is decoded even
// after a failure, and the first failure is returned.
QelHwStatus YatIoLineDispatch(YatBoardExtension* board, std::uint32_t latched) {
  QelHwStatus status = QELHW_OK;
  for (std::uint32_t bit = 0; bit < 8; ++bit) {
    if ((latched & (1u << bit)) == 0) continue;
    QelHwStatus one = DecodeInterruptMessages(board, 384 + bit);
    if (status == QELHW_OK) status = one;
  }
  if ((latched & (1u << 16)) != 0) {
    QelHwStatus one = DecodeInterruptMessages(board, 400);
    if (status == QELHW_OK) status = one;
  }
  return status;
}
