/*
 * These free functions answer the message code's board, routing, queue, time-stamp and register
 * calls from one live MsgFakeBoard, reached through g_fake. The constructor sets g_fake and the
 * destructor clears it, so the calls work only while a fake exists. Register writes land in a map
 * and are also logged in order. Offsets listed in failing make every register access fail before
 * any state changes.
 */
#include "driver/kernel/tests/MsgFakeBoard.h"

#include "driver/kernel/board/ResourceManager.h"

namespace {
MsgFakeBoard* g_fake = nullptr;
}

MsgFakeBoard::MsgFakeBoard()
    : board(std::make_unique<YatBoardExtension>()),
      routing(std::make_unique<YatEventRouting>()),
      queues(std::make_unique<YatMsgQueueRow[]>(kYatProcessSlots)) {
  board->boardSlot = 3;
  YatInitEventRouting(routing.get());
  // The table is built for kYatProcessSlots rows, matching the array allocated above; the
  // destructor frees it with the same count.
  InitMsgQueueTable(queues.get(), kYatProcessSlots);
  // A second fake would replace the first here, and either destructor then clears the pointer for
  // both.
  g_fake = this;
}

MsgFakeBoard::~MsgFakeBoard() {
  FreeMsgQueueTable(queues.get(), kYatProcessSlots);
  g_fake = nullptr;
}

YatEventRouting* YatBoardRouting(YatBoardExtension*) { return g_fake->routing.get(); }
YatManagerExtension* YatBoardManager(YatBoardExtension*) {
  // The manager is created on the first call and kept for the whole test program, so every fake
  // shares the same one.
  static YatManagerExtension* manager = new YatManagerExtension{};
  return manager;
}
YatMsgQueue* YatProcessQueue(YatManagerExtension*, std::uint32_t row, std::uint32_t type) {
  // Rows or types out of range give null instead of indexing past the table.
  return row < kYatProcessSlots && type < YAT_MSG_QUEUE_COUNT ? g_fake->Queue(row, type) : nullptr;
}
// Status bits 25 to 28 map to stamps[0] to stamps[3]; for example, bit 27 reads stamps[2].
std::uint64_t YatStatusTimeStamp(YatBoardExtension*, std::uint32_t bit) { return g_fake->stamps[bit - 25]; }
std::uint32_t YatEventChannelOf(YatBoardExtension*, std::uint32_t event) {
  // Event 256 is bit 0 of secondChannelEvents, so event 258 is on channel 1 only when bit 2 is
  // set.
  return (g_fake->secondChannelEvents & (1u << (event - 256))) != 0 ? 1 : 0;
}
QelHwStatus YatAcqPixelClockEvent(YatBoardExtension*, std::uint32_t channel, std::uint32_t flags) {
  g_fake->acqActions.emplace_back(channel, flags);
  return QELHW_OK;
}
QelHwStatus SetInterruptMask(YatBoardExtension*, std::uint32_t value, std::uint32_t mask) {
  // Only the masked bits change: mask 0x0F with value 0x05 turns 0xF0 into 0xF5.
  g_fake->interruptMask = (g_fake->interruptMask & ~mask) | (value & mask);
  return QELHW_OK;
}

QelHwStatus Yat_WriteReg(YatBoardExtension*, std::uint32_t offset, std::uint32_t value) {
  if (g_fake->failing.count(offset)) return QELHW_ERROR_RESOURCE_RANGE;
  g_fake->registers[offset] = value;
  g_fake->writes.emplace_back(offset, value);
  return QELHW_OK;
}
// An offset never written reads as 0, because operator[] inserts it.
QelHwStatus Yat_ReadReg(YatBoardExtension*, std::uint32_t offset, std::uint32_t* value) {
  if (g_fake->failing.count(offset)) return QELHW_ERROR_RESOURCE_RANGE;
  *value = g_fake->registers[offset];
  return QELHW_OK;
}
QelHwStatus Yat_SetBitsReg(YatBoardExtension*, std::uint32_t offset, std::uint32_t value, std::uint32_t mask) {
  if (g_fake->failing.count(offset)) return QELHW_ERROR_RESOURCE_RANGE;
  // Unlike Yat_WriteReg, this does not add to writes, so the log holds only full writes.
  std::uint32_t& word = g_fake->registers[offset];
  word = (word & ~mask) | (value & mask);
  return QELHW_OK;
}
QelHwStatus Yat_ReadCacheDwords(YatBoardExtension*, std::uint32_t offset, std::uint32_t* words, std::uint32_t count) {
  // The offset only selects failure; the data always comes from hostMessage starting at word 0.
  if (g_fake->failing.count(offset) || count > 8) return QELHW_ERROR_RESOURCE_RANGE;
  for (std::uint32_t i = 0; i < count; ++i) words[i] = g_fake->hostMessage[i];
  return QELHW_OK;
}
