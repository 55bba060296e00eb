/*
 * Keeps the in-memory registry tree, whose keys and values are matched by ASCII case-folded names.
 * Each of the three roots is a RegistryNode indexed by its RegistryRoot value. Key paths are first
 * split and checked by split_registry_path, then walked by find_registry_key or
 * create_registry_key. Values are read and written through find_registry_value and
 * set_registry_value.
 */
#include "platform/win/registry/registry_tree.h"

#include <algorithm>

namespace plat {
namespace {

// Folds ASCII letters only; bytes outside A-Z, including those of 0x80 and above, compare as they
// are.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Orders names by case-folded unsigned bytes, so "alpha" < "Beta" < "gamma", and bytes of 0x80 and
// above sort after all ASCII.
bool folded_less(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) {
                                        return static_cast<unsigned char>(fold(x)) <
                                               static_cast<unsigned char>(fold(y));
                                      });
}

// Counts DEL (0x7f) as a control character along with every byte below 0x20.
bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Entry i is the name of RegistryRoot value i; both registry_root_name and parse_registry_root
// index by that cast.
constexpr std::array<std::string_view, kRegistryRootCount> kRootNames = {
    "HKEY_LOCAL_MACHINE", "HKEY_USERS", "HKEY_CURRENT_USER"};

}  // namespace

// Checks sizes first, so names of different lengths are never equal even when one is a prefix of
// the other.
bool registry_names_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

bool registry_root_valid(RegistryRoot root) {
  return static_cast<std::uint32_t>(root) < kRegistryRootCount;
}

std::string_view registry_root_name(RegistryRoot root) {
  return registry_root_valid(root) ? kRootNames[static_cast<std::uint32_t>(root)] : std::string_view();
}

std::optional<RegistryRoot> parse_registry_root(std::string_view name) {
  for (std::uint32_t i = 0; i < kRegistryRootCount; ++i) {
    if (registry_names_equal(name, kRootNames[i])) return static_cast<RegistryRoot>(i);
  }
  return std::nullopt;
}

// Expects a root for which registry_root_valid holds, because the array index goes unchecked here.
RegistryNode& registry_root_node(RegistryTree& tree, RegistryRoot root) {
  return tree.roots[static_cast<std::uint32_t>(root)];
}

// For example, "A\\\\B\\" gives {"A", "B"}, and an empty path gives an empty list, which names the
// starting key itself.
std::optional<std::vector<std::string>> split_registry_path(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    std::size_t end = path.find('\\');
    std::string_view part = path.substr(0, end);
    if (part.size() > kMaxRegistryName || has_control_character(part)) return std::nullopt;
    if (!part.empty()) parts.emplace_back(part);
    // The count is checked after adding, so 512 non-empty parts pass and the 513th fails.
    if (parts.size() > kMaxRegistryDepth) return std::nullopt;
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return parts;
}

bool registry_value_name_valid(std::string_view name) {
  return name.size() <= kMaxRegistryValueName;
}

// An empty list returns `from` itself.
RegistryNode* find_registry_key(RegistryNode& from, const std::vector<std::string>& parts) {
  RegistryNode* node = &from;
  for (const std::string& part : parts) {
    auto it = std::find_if(node->subkeys.begin(), node->subkeys.end(),
                           [&](const RegistryNode& k) { return registry_names_equal(k.name, part); });
    if (it == node->subkeys.end()) return nullptr;
    node = &*it;
  }
  return node;
}

// A new key goes before the first sibling that sorts after it, which keeps the subkeys in
// enumeration order. For example, "Beta" is placed among {"alpha", "Gamma"} before "Gamma".
// Pointers into a subkey vector may go stale once an insert grows it. *created is only ever set to
// true, so the caller must start it at false.
RegistryNode& create_registry_key(RegistryNode& from, const std::vector<std::string>& parts,
                                  bool* created) {
  RegistryNode* node = &from;
  for (const std::string& part : parts) {
    auto& subkeys = node->subkeys;
    auto it = std::find_if(subkeys.begin(), subkeys.end(),
                           [&](const RegistryNode& k) { return registry_names_equal(k.name, part); });
    if (it == subkeys.end()) {
      auto place = std::find_if(subkeys.begin(), subkeys.end(),
                                [&](const RegistryNode& k) { return folded_less(part, k.name); });
      it = subkeys.insert(place, RegistryNode{part, {}, {}});
      if (created) *created = true;
    }
    node = &*it;
  }
  return *node;
}

RegistryValue* find_registry_value(RegistryNode& key, std::string_view name) {
  auto it = std::find_if(key.values.begin(), key.values.end(),
                         [&](const RegistryValue& v) { return registry_names_equal(v.name, name); });
  return it == key.values.end() ? nullptr : &*it;
}

void set_registry_value(RegistryNode& key, std::string_view name, std::uint32_t type,
                        std::vector<std::uint8_t> data) {
  // An empty name finds the default value.
  if (RegistryValue* existing = find_registry_value(key, name)) {
    existing->type = type;
    existing->data = std::move(data);
    return;
  }
  // A new name is appended at the end, so values stay in the order they were first set.
  key.values.push_back(RegistryValue{std::string(name), type, std::move(data)});
}

}  // namespace plat
