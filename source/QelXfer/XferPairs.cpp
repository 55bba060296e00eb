// Adding a pair: its source found or added, its destination group found or
// made (with the group's defaults and the board's values), the kinds checked
// and counted. A failed add leaves the object as it was before the call.
#include <new>

#include "source/QelXfer/XferInternal.h"
#include "source/QelXfer/XferManager.h"
#include "source/QelXfer/XferPairSame.h"
#include "source/QelXfer/XferStatus.h"

namespace {

// What an add changed, so that a failure can take exactly that back.
struct PairAdd {
  // Together with newSource, these fields say which source the pair went under and whether this
  // add created it. Only a created source is removed again on failure.
  XferSource* source = nullptr;
  bool newSource = false;
  XferSourceHandle* addedHandle = nullptr;  // a further copy in a buffer source's chain
  XferDestinationGroup* group = nullptr;
  bool newGroup = false;
  XferPair* pair = nullptr;
  // Set once the pair is linked into its group. From then on, Undo must unlink it through
  // XferRemovePair rather than just free it.
  bool appended = false;
  // The record's current source, group and pair as they were on entry. Undo puts them back
  // whichever step failed.
  XferSource* currentSource = nullptr;
  XferDestinationGroup* currentGroup = nullptr;
  XferPair* currentPair = nullptr;
};

// A source matches when its first handle has the same server and tag. Acquisition sources also
// need the same record, other transfer sources the same index, and pixel processors both. Any
// other source matches on server and tag alone.
bool SameSource(const XferSource& node, const QelHandle* handle, std::uint32_t index) {
  const QelHandle* first = XferSourceHandleOf(&node);
  if (!HandleIsSameServerAndTag(first, handle)) return false;
  if (HandleIsAcqSource(handle)) return first->record == handle->record;
  if (HandleIsOtherXferSource(handle)) return node.index == index;
  if (HandleIsPixPro(handle)) return first->record == handle->record && node.index == index;
  return true;
}

// Walks the next links to the tail, so appending costs the list's length. An empty list takes the
// item as its head.
template <typename T>
void Append(T** head, T* item) {
  while (*head != nullptr) head = &(*head)->next;
  *head = item;
}

// Removes the item if it is in the list and leaves the list unchanged otherwise. The item is
// neither freed nor has its next link cleared.
template <typename T>
void Unlink(T** head, T* item) {
  while (*head != nullptr && *head != item) head = &(*head)->next;
  if (*head == item) *head = item->next;
}

// A matching source is reused, and for a buffer handle a copy is appended to its chain and
// remembered for Undo. With no match, a new source with this index is appended to the record.
QelStatus FindOrAddSource(XferRecord* record, const QelHandle* handle, std::uint32_t index, PairAdd* add) {
  for (XferSource* node = record->sources; node != nullptr; node = node->next) {
    if (!SameSource(*node, handle, index)) continue;
    add->source = node;
    if (!HandleIsBuffer(handle)) return QEL_OK;
    auto* copy = new (std::nothrow) XferSourceHandle{*handle, nullptr};
    if (copy == nullptr) return kXferNoMemory;
    Append(&node->handles, copy);
    ++node->handleCount;
    add->addedHandle = copy;
    return QEL_OK;
  }
  // Both allocations are made before anything is linked, so running out of memory for either
  // leaves the record untouched.
  auto* node = new (std::nothrow) XferSource{};
  auto* copy = new (std::nothrow) XferSourceHandle{*handle, nullptr};
  if (node == nullptr || copy == nullptr) {
    delete node;
    delete copy;
    return kXferNoMemory;
  }
  node->handles = copy;
  node->handleCount = 1;
  // Kind 4 lies outside the counted range 0..3, so CheckPairKinds refuses this source unless its
  // kind is changed before then.
  node->kind = kXferSourceKindOther;
  node->index = index;
  Append(&record->sources, node);
  ++record->sourceCount;
  add->source = node;
  add->newSource = true;
  return QEL_OK;
}

// Pairs share a group when their first pair names the same destination
// with the same destination index.
XferDestinationGroup* FindGroup(const XferSource& source, const XferPair& pair) {
  // The pixel-processor test is made on the source's first handle. It decides whether
  // XferPairIsSame also compares record and index.
  const bool pixelProcessor = HandleIsPixPro(XferSourceHandleOf(&source));
  // Groups that have no first pair are skipped. The extra destinationIndex test makes the index
  // part of the match even for sources that are not pixel processors.
  for (XferDestinationGroup* group = source.groups; group != nullptr; group = group->next)
    if (group->first != nullptr && XferPairIsSame(*group->first, pair, pixelProcessor) &&
        group->first->destinationIndex == pair.destinationIndex)
      return group;
  return nullptr;
}

// Looks for a counted group with this source kind whose first pair has this pair kind.
// UncountGroup clears kindsCounted before calling, so the group being removed is never found.
bool KindStillUsed(const XferRecord& record, std::uint32_t sourceKind, std::uint32_t pairKind) {
  for (const XferSource* s = record.sources; s != nullptr; s = s->next)
    for (const XferDestinationGroup* g = s->groups; g != nullptr; g = g->next)
      if (g->kindsCounted != 0 && s->kind == sourceKind && g->first != nullptr && g->first->kind == pairKind)
        return true;
  return false;
}

// A group leaves the counts of its kinds.
void UncountGroup(XferRecord* record, const XferSource& source, XferDestinationGroup* group, std::uint32_t pairKind) {
  // Only a group that added to the counts takes them back, once.
  if (group->kindsCounted == 0) return;
  group->kindsCounted = 0;
  // Kinds outside the arrays were never counted. The kindUsed flag is cleared only when no counted
  // group is left with the same kinds: with two groups of source kind 1 and pair kind 2, the first
  // removal keeps kindUsed[1][2] at 1 and the second clears it.
  if (source.kind < kXferSourceKinds && pairKind < kXferPairKinds) {
    --record->sourceKindCount[source.kind];
    --record->pairKindCount[pairKind];
    if (!KindStillUsed(*record, source.kind, pairKind)) record->kindUsed[source.kind][pairKind] = 0;
  }
}

// Unlinks, uncounts and frees one copy of a source handle. The copy must be in the chain, because
// handleCount is decremented regardless.
void RemoveSourceHandle(XferSource* source, XferSourceHandle* handle) {
  Unlink(&source->handles, handle);
  --source->handleCount;
  delete handle;
}

// A source is freed only once it has no groups. The record's current source is cleared first if it
// pointed here.
void RemoveEmptySource(XferRecord* record, XferSource* source) {
  if (source->groups != nullptr) return;
  Unlink(&record->sources, source);
  --record->sourceCount;
  if (record->currentSource == source) record->currentSource = nullptr;
  XferFreeSource(source);
}

// A linked pair goes through XferRemovePair, which also drops an emptied group and source. An
// unlinked pair is freed directly, and any group or source this add created is taken out.
void Undo(XferObject* xfer, PairAdd& add) {
  XferRecord* record = xfer->record;
  if (add.appended) {
    XferRemovePair(xfer, add.source, add.group, add.pair);
  } else {
    XferFreePair(add.pair);
    if (add.newGroup && add.group != nullptr) {
      Unlink(&add.source->groups, add.group);
      --add.source->groupCount;
      XferFreeGroup(add.group);
    }
    if (add.newSource) RemoveEmptySource(record, add.source);
  }
  // The handle copy appended to a reused source's chain is taken back here.
  if (add.addedHandle != nullptr && !add.newSource) RemoveSourceHandle(add.source, add.addedHandle);
  // Restores the current pointers, undoing what JoinGroup set for a new group.
  record->currentSource = add.currentSource;
  record->currentGroup = add.currentGroup;
  record->currentPair = add.currentPair;
}

// A new group's defaults, then the board's capabilities and values.
void SetGroupDefaults(XferObject* xfer, const XferSource& source, const QelHandle* destination) {
  // These writes reach the new group only because JoinGroup has just made it current. The lock is
  // recursive, so taking it again under XferObjectAddPair is allowed. 0xE0004 is parameter 14
  // (size 4), which goes through SetCycleMode. 0x180004 and 0x190004 are parameters 24 and 25, and
  // the value 1 passes their check with no capability set.
  XferObjectSetPrmValue(xfer, 0xE0004, 0);
  XferObjectSetPrmValue(xfer, 0x180004, 1);
  XferObjectSetPrmValue(xfer, 0x190004, 1);
  for (std::uint32_t index : {2u, 6u, 30u, 31u}) XferObjectSetCap(xfer, (index << 16) | 4, 0);
  XferObjectSetCap(xfer, 0x1D0004, XferDriver().getDefaultPrm(destination));
  XferObjectSetCap(xfer, 0x230004, 0xFFFFFFFF);
  // The board's setup runs after the defaults, so a value it writes to the same index is the one
  // kept.
  XferDriver().initPairPrms(xfer, XferSourceHandleOf(&source), destination);
}

// Allocates the pair and its back-end record together, and frees both if either fails. The pair
// starts with kind 3, a zero description when desc is null, and all ten value slots counted.
QelStatus NewPair(const QelHandle* destination, std::uint32_t destinationIndex, const XferPairDesc* desc,
                  XferPair** out) {
  auto* pair = new (std::nothrow) XferPair{};
  auto* backEnd = new (std::nothrow) XferPairBackEnd{};
  if (pair == nullptr || backEnd == nullptr) {
    delete pair;
    delete backEnd;
    return kXferNoMemory;
  }
  pair->destination = *destination;
  pair->kind = kXferPairKindOther;
  pair->destinationIndex = destinationIndex;
  if (desc != nullptr) pair->desc = *desc;
  pair->valueCount = kXferPairValues;
  pair->backEnd = backEnd;
  *out = pair;
  return QEL_OK;
}

QelStatus JoinGroup(XferObject* xfer, PairAdd& add) {
  XferRecord* record = xfer->record;
  add.group = FindGroup(*add.source, *add.pair);
  // A new group is made current before SetGroupDefaults, which writes through the current group.
  // An existing group takes the pair only when its first destination is a buffer with the same
  // server and tag, so only buffer destinations chain several pairs in one group.
  if (add.group == nullptr) {
    add.group = new (std::nothrow) XferDestinationGroup{};
    if (add.group == nullptr) return kXferNoMemory;
    add.newGroup = true;
    Append(&add.source->groups, add.group);
    ++add.source->groupCount;
    record->currentSource = add.source;
    record->currentGroup = add.group;
    record->currentPair = add.pair;
    SetGroupDefaults(xfer, *add.source, &add.pair->destination);
  } else if (!HandleIsBuffer(&add.group->first->destination) ||
             !HandleIsSameServerAndTag(&add.group->first->destination, &add.pair->destination)) {
    return kXferNotCompatible;
  }
  // Append walks from the first pair, so the new pair goes at the tail and becomes last.
  Append(&add.group->first, add.pair);
  add.group->last = add.pair;
  ++add.group->pairCount;
  add.appended = true;
  return QEL_OK;
}

// The first pair of a group runs the board's hooks and counts the group's kinds.
QelStatus CheckPairKinds(XferObject* xfer, PairAdd& add) {
  XferRecord* record = xfer->record;
  const std::uint32_t sourceKind = add.source->kind, pairKind = add.pair->kind;
  // Kinds 4 (source) and 3 (pair), and anything larger, are refused before anything is counted.
  if (pairKind >= kXferPairKinds || sourceKind >= kXferSourceKinds) return kXferKindNotSupported;
  // Only a group's first pair runs the hooks and counts, so each group adds exactly one to each
  // count.
  if (add.group->pairCount > 1) return QEL_OK;
  XferDriver().addPairHook(xfer, add.source, add.pair);
  // When checkPairDesc refuses, addPairHook has already run. The group is left uncounted, and Undo
  // removes the pair.
  if (const QelStatus status = XferDriver().checkPairDesc(xfer, add.source, add.pair); status != QEL_OK)
    return XferWithModule(status);
  record->kindUsed[sourceKind][pairKind] = 1;
  ++record->sourceKindCount[sourceKind];
  ++record->pairKindCount[pairKind];
  add.group->kindsCounted = 1;
  return QEL_OK;
}

}  // namespace

// A handle counts as given only when it is readable and its tag is nonzero.
bool XferHandleHasTag(const QelHandle* handle) { return HandleIsReadable(handle) && handle->tag != 0; }

QelStatus XferObjectAddPair(XferObject* xfer, const QelHandle* source, std::uint32_t sourceIndex,
                            const QelHandle* destination, std::uint32_t destinationIndex, const XferPairDesc* desc) {
  std::lock_guard lock(xfer->lock);
  // The argument positions 2 and 3 in the status tell which handle was empty.
  if (!XferHandleHasTag(source)) return XferStatus(2, kXferKindEmptyArgument);
  if (!XferHandleHasTag(destination)) return XferStatus(3, kXferKindEmptyArgument);
  XferRecord* record = xfer->record;
  // A system-buffer destination may be added while connected, but it needs a nonzero record. Any
  // other destination is refused while the object is connected.
  if (HandleIsSystemBuffer(destination)) {
    if (destination->record == 0) return kXferMemoryNotUsable;
  } else if (record->connected != 0) {
    return kXferInUse;
  }
  PairAdd add;
  add.currentSource = record->currentSource;
  add.currentGroup = record->currentGroup;
  add.currentPair = record->currentPair;
  // A failed FindOrAddSource has changed nothing, so it returns without Undo.
  if (const QelStatus status = FindOrAddSource(record, source, sourceIndex, &add); status != QEL_OK) return status;
  QelStatus status = NewPair(destination, destinationIndex, desc, &add.pair);
  // Each later step runs only if all before it succeeded, and one Undo then takes back whatever
  // was done.
  if (status == QEL_OK) status = XferWithModule(XferDriver().checkSource(xfer, add.source, add.pair));
  if (status == QEL_OK) status = JoinGroup(xfer, add);
  if (status == QEL_OK) status = CheckPairKinds(xfer, add);
  if (status != QEL_OK) {
    Undo(xfer, add);
    return status;
  }
  // The new pair becomes the record's current pair and its group's last added, so following
  // parameter calls address it.
  record->currentSource = add.source;
  record->currentGroup = add.group;
  record->currentPair = add.pair;
  add.group->lastAdded = add.pair;
  return QEL_OK;
}

// The pin keeps the object alive for the whole call. A handle with no object gives the bad-handle
// status.
QelStatus XferAddPair(const QelHandle* xfer, const QelHandle* source, std::uint32_t sourceIndex,
                      const QelHandle* destination, std::uint32_t destinationIndex, const XferPairDesc* desc) {
  const XferPin object(xfer);
  if (!object) return XferBadHandle();
  return XferObjectAddPair(object.get(), source, sourceIndex, destination, destinationIndex, desc);
}

QelStatus XferAddPairShort(const QelHandle* xfer, const QelHandle* source, const QelHandle* destination,
                           const XferPairDesc* desc) {
  // The short form uses index 0 for both the source and the destination.
  return XferAddPair(xfer, source, 0, destination, 0, desc);
}

void XferRemovePair(XferObject* xfer, XferSource* source, XferDestinationGroup* group, XferPair* pair) {
  XferRecord* record = xfer->record;
  // The kind is read from the group's first pair before unlinking, since the group was counted
  // under that kind. The removed pair's own kind is only the fallback.
  const std::uint32_t pairKind = group->first != nullptr ? group->first->kind : pair->kind;
  Unlink(&group->first, pair);
  --group->pairCount;
  // The last pair is found again by walking from first, because the removed pair may have been the
  // tail.
  group->last = group->first;
  while (group->last != nullptr && group->last->next != nullptr) group->last = group->last->next;
  // Every pointer that may still name the pair is cleared before the pair is freed.
  for (XferPair** p : {&group->cursor, &group->lastAdded, &group->currentPair, &record->currentPair})
    if (*p == pair) *p = nullptr;
  if (group->cursor == nullptr) group->cursorOrdinal = 0;
  XferFreePair(pair);
  // An emptied group is uncounted, unlinked, dropped as current and freed.
  if (group->first == nullptr) {
    UncountGroup(record, *source, group, pairKind);
    Unlink(&source->groups, group);
    --source->groupCount;
    if (record->currentGroup == group) record->currentGroup = nullptr;
    XferFreeGroup(group);
  }
  // The source goes too once its last group is gone.
  RemoveEmptySource(record, source);
}

// Searches every pair of every source. It returns the pair's group and, when asked, its source, or
// null when the pair is in none.
XferDestinationGroup* XferGroupOfPair(XferObject* xfer, const XferPair* pair, XferSource** source) {
  for (XferSource* s = xfer->record->sources; s != nullptr; s = s->next)
    for (XferDestinationGroup* g = s->groups; g != nullptr; g = g->next)
      for (const XferPair* p = g->first; p != nullptr; p = p->next)
        if (p == pair) {
          if (source != nullptr) *source = s;
          return g;
        }
  return nullptr;
}

void XferMakeCurrent(XferObject* xfer, XferPair* pair) {
  XferSource* source = nullptr;
  XferDestinationGroup* group = XferGroupOfPair(xfer, pair, &source);
  // A pair in no group leaves every current pointer unchanged.
  if (group == nullptr) return;
  XferRecord* record = xfer->record;
  record->currentSource = source;
  record->currentGroup = group;
  record->currentPair = pair;
  group->currentPair = pair;
}
