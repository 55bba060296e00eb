// The client's event callback on the current pair, the choice of a pair as
// the next destination of its group, and the counters the run clears.
#include "source/QelAPI/QelApi.h"
#include "source/QelHost/QelHost.h"
#include "source/QelXfer/XferInternal.h"
#include "source/QelXfer/XferManager.h"
#include "source/QelXfer/XferStatus.h"

namespace {

constexpr std::uint32_t kCountedEvents = 1u << 25;
constexpr std::uint32_t kCountBit24 = 1u << 24;

// The check passes only when caps[1] masked by the event word equals the word's high 16 bits, so
// every high bit asked for must be set in caps[1] and low bits are compared against caps[1] as
// well. A word without kCountedEvents needs nothing more.
QelStatus CheckEventWord(const XferDestinationGroup& group, std::uint32_t eventWord) {
  if ((group.caps[1] & eventWord) != (eventWord & 0xFFFF0000u)) return kXferEventNotSupported;
  if ((eventWord & kCountedEvents) == 0) return QEL_OK;
  // With kCountedEvents set, the low 16 bits must be non-zero, so 0x02000000 fails here while
  // 0x02000003 passes on to the next test.
  if ((eventWord & 0xFFFFu) == 0) return XferStatus(2, kXferKindEmptyArgument);
  // kCountBit24 cannot be combined with kCountedEvents, so 0x03000003 is refused as a conflict.
  if ((eventWord & kCountBit24) != 0) return XferStatus(10, kXferKindConflict);
  return QEL_OK;
}

// The ordinal-th pair (from 0) of the group that names the destination.
XferPair* PairByOrdinal(XferDestinationGroup* group, const QelHandle* destination, std::uint32_t ordinal) {
  // group->cursor caches the last pair found and its ordinal among the pairs that name the same
  // destination. A later call for an equal or higher ordinal resumes there instead of at
  // group->first.
  std::uint32_t seen = 0;
  XferPair* pair = group->first;
  // The cursor is used only when its ordinal is at most the one asked for and it names this
  // destination. For example, with the cursor at ordinal 2 and ordinal 4 asked, the walk starts at
  // the cursor with seen = 2 and passes two more matching pairs.
  if (group->cursor != nullptr && group->cursorOrdinal <= ordinal &&
      HandleIsSameObject(&group->cursor->destination, destination)) {
    pair = group->cursor;
    seen = group->cursorOrdinal;
  }
  for (; pair != nullptr; pair = pair->next) {
    if (!HandleIsSameObject(&pair->destination, destination)) continue;
    // The cursor is updated only on success. When nothing is found, it keeps its old pair and
    // ordinal.
    if (seen == ordinal) {
      group->cursor = pair;
      group->cursorOrdinal = ordinal;
      return pair;
    }
    ++seen;
  }
  return nullptr;
}

XferDestinationGroup* GroupNaming(XferSource* source, const QelHandle* destination, std::uint32_t index) {
  // Returns the first group, in list order, that has any pair matching both the index and the
  // destination.
  for (XferDestinationGroup* group = source->groups; group != nullptr; group = group->next)
    for (const XferPair* pair = group->first; pair != nullptr; pair = pair->next)
      if (pair->destinationIndex == index && HandleIsSameObject(&pair->destination, destination)) return group;
  return nullptr;
}

XferSource* SourceNaming(XferRecord* record, const QelHandle* handle, std::uint32_t index) {
  // The index must match only for PixPro handles. For any other handle, the first source in list
  // order that lists the handle is returned, whatever its index.
  for (XferSource* source = record->sources; source != nullptr; source = source->next)
    for (const XferSourceHandle* h = source->handles; h != nullptr; h = h->next)
      if (HandleIsSameObject(&h->handle, handle) && (!HandleIsPixPro(handle) || source->index == index))
        return source;
  return nullptr;
}

}  // namespace

namespace {

// `here`: the client is of this process, so the worker calls its callback itself.
QelStatus Register(const QelHandle* xfer, std::uint32_t eventWord, std::uint64_t function, std::uint64_t context,
                   const QelHandle* server, bool here) {
  // `record` and `pair` are valid only while XferLocked holds the object's lock.
  return XferLocked(xfer, [&](XferObject* object) -> QelStatus {
    XferRecord* record = object->record;
    XferPair* pair = record->currentPair;
    // A registration is refused while the transfer is connected, and while the current pair
    // already has an event word. Only one registration per pair is allowed until it is
    // unregistered.
    if (record->connected != 0 || (pair != nullptr && pair->eventWord != 0)) return kXferInUse;
    if (pair == nullptr || record->currentGroup == nullptr) return kXferNoPair;
    if (const QelStatus status = CheckEventWord(*record->currentGroup, eventWord); status != QEL_OK) return status;
    // An unreadable server is stored as an empty handle, not copied.
    pair->callbackServer = HandleIsReadable(server) ? *server : QelHandle{};
    pair->callbackFunction = function;
    pair->callbackContext = context;
    pair->callbackHere = here ? 1 : 0;
    pair->eventWord = eventWord;
    // The counter restarts at zero with each new registration.
    pair->eventCounter = 0;
    return QEL_OK;
  });
}

}  // namespace

QelStatus XferRegisterCallback(const QelHandle* xfer, std::uint32_t eventWord, std::uint64_t function,
                               std::uint64_t context, const QelHandle* server) {
  // A remote client's callback is stored with the server it named and without callbackHere.
  return Register(xfer, eventWord, function, context, server, false);
}

QelStatus XferRegisterLocalCallback(const QelHandle* xfer, std::uint32_t eventWord, std::uint64_t function,
                                    std::uint64_t context) {
  return Register(xfer, eventWord, function, context, HostGetLocalServerHandle(), true);
}

QelStatus XferUnregisterCallback(const QelHandle* xfer, std::uint64_t function) {
  return XferLocked(xfer, [function](XferObject* object) -> QelStatus {
    XferRecord* record = object->record;
    XferPair* pair = record->currentPair;
    // Unlike registration, this does not test the current group or an existing event word, so
    // clearing an unregistered pair succeeds.
    if (record->connected != 0) return kXferInUse;
    if (pair == nullptr) return kXferNoPair;
    // A function of 0 clears whatever is registered. Any other value must match the stored
    // function.
    if (function != 0 && function != pair->callbackFunction) return XferStatus(2, kXferKindBadArgument);
    pair->callbackServer = QelHandle{};
    pair->callbackFunction = 0;
    pair->callbackContext = 0;
    pair->callbackHere = 0;
    pair->eventWord = 0;
    pair->eventCounter = 0;
    return QEL_OK;
  });
}

QelStatus XferAddDestination(const QelHandle* xfer, const QelHandle* source, std::uint32_t sourceIndex,
                             const QelHandle* destination, std::uint32_t destinationIndex, std::uint32_t ordinal) {
  return XferLocked(xfer, [&](XferObject* object) -> QelStatus {
    XferRecord* record = object->record;
    // The source, the group and the pair are looked up in that order, and each miss returns its
    // own status.
    XferSource* node = SourceNaming(record, source, sourceIndex);
    if (node == nullptr) return XferStatus(2, kXferKindBadArgument);
    XferDestinationGroup* group = GroupNaming(node, destination, destinationIndex);
    if (group == nullptr) return XferStatus(4, kXferKindBadArgument);
    XferPair* pair = PairByOrdinal(group, destination, ordinal);
    if (pair == nullptr) return XferStatus(6, kXferKindBadArgument);
    // The record and the group are updated before the driver is called. A driver failure at the
    // end leaves the new current pair in place.
    record->currentSource = node;
    record->currentGroup = group;
    record->currentPair = pair;
    group->currentPair = pair;
    // Only the running word of the group's last pair is cleared.
    if (group->last != nullptr) group->last->runningWord = 0;
    const XferDriverTable& table = XferDriver();
    // Without an addDestination entry in the table, the change of current pair is the whole
    // operation.
    if (table.addDestination == nullptr) return QEL_OK;
    return XferWithModule(table.addDestination(object, group, node, pair, destinationIndex, ordinal));
  });
}

QelStatus XferAddDestinationLocked(const QelHandle* xfer, const QelHandle* source, const QelHandle* destination,
                                   std::uint32_t ordinal) {
  const QelStatus status = XferAddDestination(xfer, source, 0, destination, 0, ordinal);
  // The short form calls the full form with both indexes at 0 and renumbers the group and pair
  // lookup statuses. All other statuses, including the source status, pass through unchanged.
  if (status == XferStatus(4, kXferKindBadArgument)) return XferStatus(3, kXferKindBadArgument);
  if (status == XferStatus(6, kXferKindBadArgument)) return XferStatus(4, kXferKindBadArgument);
  return status;
}

void XferClearPairCounters(XferObject* xfer) {
  // This walks every source, group and pair without taking the object's lock, so the caller must
  // already keep the object from changing.
  for (XferSource* source = xfer->record->sources; source != nullptr; source = source->next)
    for (XferDestinationGroup* group = source->groups; group != nullptr; group = group->next) {
      group->runningWord = 0;
      for (XferPair* pair = group->first; pair != nullptr; pair = pair->next) pair->eventCounter = 0;
    }
}
