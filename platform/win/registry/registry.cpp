/*
 * Opens, reads, changes and enumerates registry keys over the file-backed store. A handle is a
 * heap RegistryKey holding a root and path parts, registered in a process-wide map, and only
 * handles found there resolve. Each call copies the handle's path, then re-finds the key by that
 * path in a tree read fresh from the file: with_key reads without the file lock, change_key
 * changes inside update_registry. A key removed since it was opened answers kErrorKeyDeleted.
 * Results are copied out by hand_out and hand_out_name, which report the needed size with
 * kErrorMoreData.
 */
#include "platform/win/registry/registry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win/machine/errors.h"
#include "platform/win/processes/process_lifetime.h"
#include "platform/win/registry/registry_store.h"
#include "platform/win/registry/registry_tree.h"

namespace plat {

// Holds no tree node, only where to find the key, because every call parses a new tree.
struct RegistryKey {
  RegistryRoot root;
  std::vector<std::string> parts;
};

namespace {

using KeyPath = RegistryKey;

// Handles are checked against the open ones, so a stale or made-up handle
// fails instead of being followed.
struct OpenKeys {
  std::mutex lock;
  // Owns each key; the raw pointer handed to callers is the lookup key, so erasing an entry frees
  // its RegistryKey.
  std::unordered_map<RegistryKey*, std::unique_ptr<RegistryKey>> keys;
};

OpenKeys& open_keys() {
  // Outlives static destructors of other modules, and stays behind when the
  // module that holds this copy is unloaded.
  static OpenKeys* keys = keep_for_process(new OpenKeys);
  return *keys;
}

// The pointer is taken before the unique_ptr moves into the map; moving the unique_ptr does not
// move the object, so the handle stays valid until it is erased.
RegistryKey* add_open_key(KeyPath path) {
  auto key = std::make_unique<RegistryKey>(std::move(path));
  RegistryKey* handle = key.get();
  OpenKeys& keys = open_keys();
  std::lock_guard guard(keys.lock);
  keys.keys.emplace(handle, std::move(key));
  return handle;
}

std::optional<KeyPath> path_of(RegistryKey* key) {
  OpenKeys& keys = open_keys();
  std::lock_guard guard(keys.lock);
  auto it = keys.keys.find(key);
  if (it == keys.keys.end()) return std::nullopt;
  // Answers a copy, so the caller works on the path after the lock is released, even if another
  // thread closes the handle meanwhile.
  return *it->second;
}

// A null name becomes the empty name, the key's default value.
std::string_view value_name(const char* name) { return name ? std::string_view(name) : std::string_view(); }

// Leaves *out null on every failure, so a failed open never hands out a handle.
std::uint32_t open_or_create(RegistryRoot root, const char* path, RegistryKey** out, bool create) {
  if (!out) return kErrorInvalidParameter;
  *out = nullptr;
  if (!registry_root_valid(root)) return kErrorInvalidHandle;
  auto parts = split_registry_path(path ? path : "");
  if (!parts) return kErrorInvalidParameter;
  std::uint32_t result;
  if (create) {
    // update_registry stores the file only when the flag passed to create_registry_key comes back
    // set.
    result = update_registry([&](RegistryTree& tree, bool* changed) {
      create_registry_key(registry_root_node(tree, root), *parts, changed);
      return kErrorSuccess;
    });
  } else {
    // Opening without create only reads and takes no lock; the key may be gone by the first use,
    // which then answers kErrorKeyDeleted.
    RegistryTree tree;
    result = load_registry(tree);
    if (result == kErrorSuccess && !find_registry_key(registry_root_node(tree, root), *parts))
      result = kErrorFileNotFound;
  }
  // A handle is registered only on success, and gets its own copy of root and parts.
  if (result == kErrorSuccess) *out = add_open_key(KeyPath{root, std::move(*parts)});
  return result;
}

// Runs `read` on a fresh reading of the key.
template <typename Read>
std::uint32_t with_key(RegistryKey* handle, Read read) {
  auto path = path_of(handle);
  if (!path) return kErrorInvalidHandle;
  RegistryTree tree;
  if (std::uint32_t result = load_registry(tree); result != kErrorSuccess) return result;
  RegistryNode* node = find_registry_key(registry_root_node(tree, path->root), path->parts);
  return node ? read(*node) : kErrorKeyDeleted;
}

// Runs `change` on the key under the registry lock; it sets *changed when it
// altered anything.
template <typename Change>
std::uint32_t change_key(RegistryKey* handle, Change change) {
  auto path = path_of(handle);
  if (!path) return kErrorInvalidHandle;
  return update_registry([&](RegistryTree& tree, bool* changed) {
    RegistryNode* node = find_registry_key(registry_root_node(tree, path->root), path->parts);
    return node ? change(*node, changed) : kErrorKeyDeleted;
  });
}

// Copies `bytes` into data (capacity *size) the way every query answers.
std::uint32_t hand_out(const std::vector<std::uint8_t>& bytes, void* data, std::uint32_t* size) {
  // With size null nothing is reported. With data null only the size is. Example: a 6-byte value
  // and *size 4 answer kErrorMoreData with *size 6, and nothing is copied.
  if (!size) return kErrorSuccess;
  const auto needed = static_cast<std::uint32_t>(bytes.size());
  if (data && *size < needed) {
    *size = needed;
    return kErrorMoreData;
  }
  if (data && needed) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return kErrorSuccess;
}

// Copies a name with its terminator into name (capacity *name_size).
bool hand_out_name(const std::string& text, char* name, std::uint32_t* name_size) {
  // Capacity must include the terminator, but on success the length is reported without it.
  // Example: "Run" with capacity 3 answers false and 4; with capacity 4 it copies 4 bytes and
  // reports 3. Callers check that name and name_size are not null.
  const auto length = static_cast<std::uint32_t>(text.size());
  if (*name_size < length + 1) {
    *name_size = length + 1;
    return false;
  }
  std::memcpy(name, text.c_str(), length + 1);
  *name_size = length;
  return true;
}

}  // namespace

std::uint32_t reg_open_key(RegistryRoot root, const char* path, RegistryKey** out) {
  return open_or_create(root, path, out, false);
}

std::uint32_t reg_create_key(RegistryRoot root, const char* path, RegistryKey** out) {
  return open_or_create(root, path, out, true);
}

// An unknown handle is a no-op. After close the handle is freed and any later use answers
// kErrorInvalidHandle.
void reg_close_key(RegistryKey* key) {
  OpenKeys& keys = open_keys();
  std::lock_guard guard(keys.lock);
  keys.keys.erase(key);
}

std::uint32_t reg_query_value(RegistryKey* key, const char* name, std::uint32_t* type, void* data,
                              std::uint32_t* size) {
  // Data without a size is rejected; a null type is simply not reported.
  if (data && !size) return kErrorInvalidParameter;
  return with_key(key, [&](RegistryNode& node) {
    const RegistryValue* value = find_registry_value(node, value_name(name));
    if (!value) return kErrorFileNotFound;
    if (type) *type = value->type;
    return hand_out(value->data, data, size);
  });
}

std::uint32_t reg_set_value(RegistryKey* key, const char* name, std::uint32_t type, const void* data,
                            std::uint32_t size) {
  // Checked before taking the lock. Null data with size 0 is allowed and stores an empty value.
  if ((!data && size) || size > kMaxRegistryValueSize || !registry_value_name_valid(value_name(name)))
    return kErrorInvalidParameter;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The bytes are copied outside the lock, so the change only moves them in.
  std::vector<std::uint8_t> copy(bytes, bytes + (data ? size : 0));
  return change_key(key, [&](RegistryNode& node, bool* changed) {
    set_registry_value(node, value_name(name), type, std::move(copy));
    *changed = true;
    return kErrorSuccess;
  });
}

std::uint32_t reg_delete_value(RegistryKey* key, const char* name) {
  return change_key(key, [&](RegistryNode& node, bool* changed) {
    auto& values = node.values;
    // Names match with case ignored through registry_names_equal.
    auto it = std::find_if(values.begin(), values.end(), [&](const RegistryValue& v) {
      return registry_names_equal(v.name, value_name(name));
    });
    // A missing value leaves changed unset, so the file is not rewritten.
    if (it == values.end()) return kErrorFileNotFound;
    values.erase(it);
    *changed = true;
    return kErrorSuccess;
  });
}

std::uint32_t reg_delete_key(RegistryKey* key, const char* subkey) {
  auto parts = split_registry_path(subkey ? subkey : "");
  // An empty path is rejected, so a handle cannot delete its own key.
  if (!parts || parts->empty()) return kErrorInvalidParameter;
  // The path is split into parent and leaf, found relative to the handle's key. Example: "A\\B"
  // gives parent {"A"} and leaf "B".
  std::string leaf = parts->back();
  parts->pop_back();
  return change_key(key, [&](RegistryNode& node, bool* changed) {
    RegistryNode* parent = find_registry_key(node, *parts);
    if (!parent) return kErrorFileNotFound;
    auto& subkeys = parent->subkeys;
    auto it = std::find_if(subkeys.begin(), subkeys.end(),
                           [&](const RegistryNode& k) { return registry_names_equal(k.name, leaf); });
    if (it == subkeys.end()) return kErrorFileNotFound;
    // Only subkeys block deletion; the key's values go with it.
    if (!it->subkeys.empty()) return kErrorAccessDenied;
    subkeys.erase(it);
    *changed = true;
    return kErrorSuccess;
  });
}

std::uint32_t reg_enum_key(RegistryKey* key, std::uint32_t index, char* name,
                           std::uint32_t* name_size) {
  if (!name || !name_size) return kErrorInvalidParameter;
  return with_key(key, [&](RegistryNode& node) {
    if (index >= node.subkeys.size()) return kErrorNoMoreItems;
    return hand_out_name(node.subkeys[index].name, name, name_size) ? kErrorSuccess : kErrorMoreData;
  });
}

std::uint32_t reg_enum_value(RegistryKey* key, std::uint32_t index, char* name,
                             std::uint32_t* name_size, std::uint32_t* type, void* data,
                             std::uint32_t* data_size) {
  if (!name || !name_size || (data && !data_size)) return kErrorInvalidParameter;
  return with_key(key, [&](RegistryNode& node) {
    if (index >= node.values.size()) return kErrorNoMoreItems;
    const RegistryValue& value = node.values[index];
    // Name and data are copied independently: the data is still handed out when the name is too
    // long. Both sizes are updated, and a short name buffer answers kErrorMoreData whatever the
    // data result.
    bool name_fits = hand_out_name(value.name, name, name_size);
    if (type) *type = value.type;
    std::uint32_t data_result = hand_out(value.data, data, data_size);
    return name_fits ? data_result : kErrorMoreData;
  });
}

}  // namespace plat
