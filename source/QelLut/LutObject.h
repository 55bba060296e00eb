// LUT objects of the server process: a LutRecord and its data block behind a
// 32-byte handle (tag 0xcccc0104), and how every module takes one.
//
// A handle names a LUT only when this process's LUT registry holds it: its
// record pointer, tag and object address must be those of a live LUT made
// here, and no address a handle carries is followed otherwise. A forged,
// stale or foreign handle answers 0x2C00B01.
//
// Using a LUT means holding it (LutHold): a LUT's holders run one at a time
// (a thread may hold the same LUT again), and a LUT freed while held leaves
// the registry at once and is destroyed when its last holder lets go.
// Modules that read a LUT's record (the acquisition's input LUT, onboard LUT
// buffers, the pixel processor) hold it for as long as they read it.
//
// Lock order: a holder may take the API lock (the contiguous-buffer service
// takes it) but never waits for a hold while it keeps the API lock; two LUTs
// are locked together (LutLockBoth). The registry's guard is taken alone.
#pragma once

#include <cstdint>

#include "source/QelAPI/QelHandle.h"
#include "source/QelAPI/QelStatus.h"
#include "source/QelLut/LutRecord.h"

enum LutPrmId : std::uint32_t {
  kLutPrmData = 0x00000008,
  kLutPrmElementSize = 0x00010004,
  kLutPrmFormat = 0x00020004,
  kLutPrmPlanes = 0x00030004,
  kLutPrmEntries = 0x00040004,
  kLutPrmDataSize = 0x00050004,
  kLutPrmDataSecond = 0x00060008,
  kLutPrmSigned = 0x00070004,
};

// The contiguous-buffer service, where the LUTs of commands live.
const LutMemory& LutContiguousMemory();

// A LUT of `entries` entries (0: the format's default, else at most 2^20) of
// `format`, its data uninitialised. On failure *out is null.
QelStatus LutNew(std::uint32_t entries, std::uint32_t format, QelHandle** out);
QelStatus LutNewIn(const LutMemory& memory, std::uint32_t entries, std::uint32_t format, QelHandle** out);
// A LUT of a record made in `memory`: its handle object made and the LUT
// registered; on failure the record is destroyed and *out is null.
QelStatus LutAdopt(const LutMemory& memory, LutRecord* record, std::uint64_t recordSecond, QelHandle** out);
// Takes the LUT out of the registry; its blocks go when no one holds it.
QelStatus LutFree(const QelHandle* lut);

// One value by id, (index << 16) | size; `value` holds the id's size.
QelStatus LutGetPrm(const QelHandle* lut, std::uint32_t id, void* value);
// Only the signed bit (0x70004) is written, from the 4-byte value.
QelStatus LutSetPrm(const QelHandle* lut, std::uint32_t id, const void* value);
// The module has no capabilities: every id is refused.
QelStatus LutGetCap(const QelHandle* lut, std::uint32_t id, void* value);

// A LUT held for its holder's use; empty when the handle names no live LUT
// of this process. A hold made with `kLater` has found and kept the LUT
// alive but waits for its turn only in lock() or LutLockBoth.
class LutHold {
 public:
  enum When { kNow, kLater };
  explicit LutHold(const QelHandle* lut, When when = kNow);
  ~LutHold();
  LutHold(const LutHold&) = delete;
  LutHold& operator=(const LutHold&) = delete;
  explicit operator bool() const { return object_ != nullptr; }
  LutRecord* record() const { return record_; }
  // The memory the LUT's blocks come from.
  const LutMemory& memory() const;
  void lock();
  // Two holds made with kLater, locked together without deadlock (the same LUT twice too).
  friend void LutLockBoth(LutHold& a, LutHold& b);
  // Whether both hold the same LUT.
  bool sameAs(const LutHold& other) const { return object_ == other.object_; }

 private:
  struct LutObject* object_ = nullptr;
  LutRecord* record_ = nullptr;
  bool locked_ = false;
};
