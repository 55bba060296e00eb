// The handles of one kind that a process keeps for itself (pipes, files,
// tokens, ...): values of that kind's handle class (objects.h), each naming
// one entry until it is taken out.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "platform/win/machine/errors.h"
#include "platform/win/objects/objects.h"

namespace plat {

template <typename Entry>
class HandleTable {
 public:
  explicit HandleTable(HandleClass kind) : kind_(kind) {}

  Handle add(Entry entry) {
    std::lock_guard lock(mutex_);
    Handle handle;
    do {
      handle = handle_of_class(kind_, next_index_);
      next_index_ = next_index_ == 0xFFFFFFFFu ? 1 : next_index_ + 1;
    } while (entries_.count(handle) != 0);
    entries_.emplace(handle, std::move(entry));
    return handle;
  }

  // A copy of the entry, or nothing with kErrorInvalidHandle.
  std::optional<Entry> find(Handle handle) { return look_up(handle, false); }
  // Takes the entry out: the handle names nothing from then on.
  std::optional<Entry> take(Handle handle) { return look_up(handle, true); }

 private:
  std::optional<Entry> look_up(Handle handle, bool remove) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end()) {
      set_last_error(kErrorInvalidHandle);
      return std::nullopt;
    }
    if (!remove) return it->second;
    Entry entry = std::move(it->second);
    entries_.erase(it);
    return entry;
  }

  const HandleClass kind_;
  std::mutex mutex_;
  std::map<Handle, Entry> entries_;
  std::uint32_t next_index_ = 1;
};

}  // namespace plat
