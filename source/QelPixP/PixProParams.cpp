// Parameters and capabilities of a device: the object record's words and
// parameter block; the name texts through the board part.
#include <algorithm>
#include <cstring>
#include <utility>

#include "source/QelPixP/PixPro.h"

namespace {

// For the ids shown, the low 16 bits match the bytes handled, e.g. 0x190010 and the 16 entry-text
// bytes.
constexpr std::uint32_t kDesignNumberId = 0x4;
constexpr std::uint32_t kNameId = 0x10080, kDesignId = 0x20080;
constexpr std::uint32_t kFirstLevelId = 0xD0004, kLastLevelId = 0x120004;
constexpr std::uint32_t kEntryCountId = 0x1B0004, kCurrentEntryId = 0x1C0004, kEntriesId = 0x1D0500;
constexpr std::uint32_t kEntryTextId = 0x190010, kAttachModeId = 0x1E0004;
constexpr std::uint32_t kEntryTextBytes = 16, kCapTextBytes = 32;
constexpr QelStatus kReadOnly = 0x2C, kUnknownPrm = 0x28, kUnknownCap = 0x1E;

// Puts the id's upper index into the status, e.g. 0x1E0004 gives 0x1E, so the refused parameter
// can be told apart.
QelStatus Refused(std::uint32_t id, QelStatus kind) { return kPixProModule | QelStatusMake((id >> 16) & 0xFFF, kind); }

// The current entry's word of an entry parameter, or null for another id.
std::uint32_t* EntryWord(PixProRecord& record, std::uint32_t id) {
  static constexpr std::pair<std::uint32_t, std::uint32_t> kWords[] = {
      {0x140004, 4}, {0x150004, 5}, {0x130004, 6}, {0x160004, 7}, {0x170004, 8}, {0x1A0004, 9}};
  for (const auto& [entryId, word] : kWords)
    if (entryId == id) return &record.block.entries[record.block.currentEntry % kPixProEntries].words[word - 4];
  return nullptr;
}

// The block's word of a one-word parameter stored without a board call.
std::uint32_t* BlockWord(PixProRecord& record, std::uint32_t id) {
  if (id == kDesignNumberId) return &record.block.designNumber;
  // Six level ids from 0xD0004 to 0x120004, each four bytes: 0xF0004 gives (0x20000 >> 16) =
  // levels[2].
  if (id >= kFirstLevelId && id <= kLastLevelId && (id & 0xFFFF) == 4)
    return &record.block.levels[(id - kFirstLevelId) >> 16];
  if (id == kEntryCountId) return &record.block.entryCount;
  if (id == kCurrentEntryId) return &record.block.currentEntry;
  return EntryWord(record, id);
}

void Put(void* value, std::uint32_t word) { std::memcpy(value, &word, sizeof word); }

std::uint32_t Word(const void* value) {
  std::uint32_t word = 0;
  std::memcpy(&word, value, sizeof word);
  return word;
}

// A description text cut to `bytes` and terminated.
void CopyText(void* value, const std::uint32_t* from, std::size_t room, std::size_t bytes) {
  char text[kCapTextBytes] = {};
  std::memcpy(text, from, std::min(room, bytes - 1));
  std::memcpy(value, text, bytes);
}

QelStatus NameText(PixProObject& object, std::uint32_t id, void* value) {
  const PixProFunctionTable* table = GetPixProFunctions();
  const std::uint32_t device = object.record.words[0];
  const QelStatus status = table->getPrm != nullptr ? table->getPrm(object.board, device, id, value) : 0;
  // kPixProKindKeepText means the board leaves the text to the object's stored name; any other
  // status is returned, tagged.
  if (status != kPixProKindKeepText) return PixProTagged(status);
  std::memcpy(value, object.record.block.name, sizeof object.record.block.name);
  return 0;
}

}  // namespace

QelStatus PixProGetPrm(const QelHandle* handle, std::uint32_t id, void* value) {
  if (value == nullptr) return kPixProNullOutput;
  PixProGuard held;
  PixProObject* object = PixProObjectOf(handle);
  if (object == nullptr) return kPixProBadHandle;
  PixProRecord& record = object->record;
  // Block words are answered before the switch, so these ids never reach the board.
  if (const std::uint32_t* word = BlockWord(record, id); word != nullptr) {
    Put(value, *word);
    return 0;
  }
  switch (id) {
    case kNameId:
    case kDesignId: return NameText(*object, id, value);
    case kEntriesId: std::memcpy(value, record.block.entries, sizeof record.block.entries); return 0;
    case kEntryTextId:
      std::memcpy(value, record.block.entries[record.block.currentEntry % kPixProEntries].text, kEntryTextBytes);
      return 0;
    case kAttachModeId: Put(value, record.block.attachMode); return 0;
    default: return Refused(id, kUnknownPrm);
  }
}

QelStatus PixProSetPrm(const QelHandle* handle, std::uint32_t id, const void* value) {
  if (value == nullptr) return kPixProNullOutput;
  PixProGuard held;
  PixProObject* object = PixProObjectOf(handle);
  if (object == nullptr) return kPixProBadHandle;
  PixProParameterBlock& block = object->record.block;
  // Range checks come before BlockWord writes: entryCount may equal kPixProEntries, and
  // currentEntry must be below the count, e.g. count 3 allows 0-2 and count 0 allows none.
  if (id == kEntryCountId && Word(value) > kPixProEntries) return kPixProCountTooLarge;
  if (id == kCurrentEntryId && Word(value) >= block.entryCount) return kPixProIndexTooLarge;
  if (std::uint32_t* word = BlockWord(object->record, id); word != nullptr) {
    *word = Word(value);
    return 0;
  }
  switch (id) {
    case kNameId: {
      const PixProFunctionTable* table = GetPixProFunctions();
      const QelStatus status =
          table->setPrm != nullptr ? table->setPrm(object->board, object->record.words[0], id, value) : 0;
      // As in NameText, only kPixProKindKeepText lets the name be stored locally; the stored copy
      // is cut to fit and terminated.
      if (status != kPixProKindKeepText) return PixProTagged(status);
      std::memcpy(block.name, value, sizeof block.name);
      block.name[sizeof block.name - 1] = '\0';
      return 0;
    }
    case kEntriesId:
      std::memcpy(block.entries, value, sizeof block.entries);
      // A whole new entry table starts again at entry 0.
      block.currentEntry = 0;
      return 0;
    case kEntryTextId: {
      char* text = block.entries[block.currentEntry % kPixProEntries].text;
      // 15 bytes are copied and the 16th terminates, so longer input is cut.
      std::memcpy(text, value, kEntryTextBytes - 1);
      text[kEntryTextBytes - 1] = '\0';
      return 0;
    }
    case kDesignId:
    // The design text and the attach mode are only readable; the setter refuses them.
    case kAttachModeId: return Refused(id, kReadOnly);
    default: return Refused(id, kUnknownPrm);
  }
}

QelStatus PixProGetCap(const QelHandle* handle, std::uint32_t id, void* value) {
  if (value == nullptr) return kPixProNullOutput;
  PixProGuard held;
  const PixProObject* object = PixProObjectOf(handle);
  if (object == nullptr) return kPixProBadHandle;
  // Capabilities read the record words that PixProReset copied from the device description.
  const std::uint32_t* words = object->record.words;
  static constexpr std::pair<std::uint32_t, std::uint32_t> kCapWords[] = {
      {0x80004, 24}, {0x90004, 2},   {0xA0004, 13},  {0xB0004, 3},  {0xC0004, 14},
      {0x140004, 4}, {0x150004, 15}, {0x160004, 25}, {0x170004, 26}};
  for (const auto& [capId, word] : kCapWords)
    if (capId == id) {
      Put(value, words[word]);
      return 0;
    }
  // The two text capabilities are 32 bytes each, taken from words 5-12 and words 16-23.
  if (id == 0x120020) CopyText(value, words + 5, 8 * 4, kCapTextBytes);
  else if (id == 0x130020) CopyText(value, words + 16, 8 * 4, kCapTextBytes);
  else return Refused(id, kUnknownCap);
  return 0;
}
