/*
 * Resets a board's configuration slots and picks one configuration as the scan offers them. Offer
 * gives a rule match priority 99 and takes its slot, with a later rule match replacing an earlier
 * one; a default takes the slot only while no rule match has been seen.
 */
#include "devmgr/update/CfcConfiguration.h"

#include <cstdio>
#include <cstring>

void BoardConfigurations::Clear() {
  count = 0;
  chosen = 0;
  slots = {};
  std::snprintf(slots[0].name, sizeof slots[0].name, "%s", kNoCfcFile);
}

ConfigurationChooser::ConfigurationChooser(std::uint32_t forcedId, std::uint32_t storedId, std::string storedPath)
    : forcedId_(forcedId), storedId_(storedId), storedPath_(std::move(storedPath)) {}

void ConfigurationChooser::Offer(std::uint32_t index, CfcConfigEntry* entry, bool isDefault) {
  // With a forced id the stored id and path are ignored; a stored id of 0 never matches, and the
  // path must equal the entry's path exactly, case included.
  const bool byRule = forcedId_ != 0 ? entry->id == forcedId_
                                     : (storedId_ != 0 && entry->id == storedId_) ||
                                           (!storedPath_.empty() && storedPath_ == entry->path);
  if (byRule) {
    entry->priority = kPriorityChosen;
    index_ = index;
    by_ = By::kRule;
  } else if (isDefault && by_ != By::kRule) {
    index_ = index;
    by_ = By::kDefault;
  }
}
