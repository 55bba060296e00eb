#include "devmgr/settings/RunEntryList.h"

#include <cstring>

#include "platform/win/machine/errors.h"

namespace {

// A value name must fit here with its terminator.
constexpr std::uint32_t kNameBuffer = 64;

bool IsText(std::uint32_t type) { return type == plat::kRegSz || type == plat::kRegExpandSz; }

}  // namespace

RunEntryList::RunEntryList(plat::RegistryRoot root, const char* keyPath, const char* nameFilter) {
  if (plat::reg_create_key(root, keyPath, &key_) != plat::kErrorSuccess) {
    key_ = nullptr;
    return;
  }
  Enumerate(nameFilter != nullptr ? nameFilter : "");
}

RunEntryList::~RunEntryList() {
  if (key_ != nullptr) plat::reg_close_key(key_);
}

// A value whose name is too long for the buffer is passed over and the
// values after it are still read; any other failure ends the enumeration.
void RunEntryList::Enumerate(const std::string& filter) {
  for (std::uint32_t index = 0;; ++index) {
    char name[kNameBuffer] = {};
    std::uint32_t nameSize = sizeof name;
    std::uint32_t type = 0;
    std::uint32_t dataSize = 0;
    const std::uint32_t status = plat::reg_enum_value(key_, index, name, &nameSize, &type, nullptr, &dataSize);
    if (status == plat::kErrorMoreData) continue;
    if (status != plat::kErrorSuccess) return;
    std::vector<char> data(dataSize + 1, '\0');
    nameSize = sizeof name;
    if (plat::reg_enum_value(key_, index, name, &nameSize, &type, data.data(), &dataSize) != plat::kErrorSuccess)
      return;
    // A value that is no text holds no command: it is left as it is.
    if (std::strstr(name, filter.c_str()) == nullptr || !IsText(type)) continue;
    const std::string text(data.data());
    const std::size_t prefix = std::strlen(kDisabledPrefix);
    const bool disabled = text.compare(0, prefix, kDisabledPrefix) == 0;
    entries_.push_back(std::make_unique<RunEntry>(name, disabled ? text.substr(prefix) : text, !disabled, type));
  }
}

void RunEntryList::Save() {
  if (key_ == nullptr) return;
  for (const auto& entry : entries_) {
    const std::string data = entry->GetValueData();
    plat::reg_set_value(key_, entry->GetName().c_str(), entry->Type(), data.c_str(),
                        static_cast<std::uint32_t>(data.size() + 1));
  }
}
