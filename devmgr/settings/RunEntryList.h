// The start-up entries: values of a registry key (the Run key of the local
// machine, for firmware updates at every logon) whose names hold a filter
// text, each switched off by keeping its command behind the prefix
// "DISABLED " and switched on again by removing it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/registry/registry.h"

inline constexpr const char* kRunKeyPath = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kRunEntryFilter = "Device Manager";
// Written in front of a switched-off entry's command (compared case-sensitively).
inline constexpr const char* kDisabledPrefix = "DISABLED ";

class RunEntry {
 public:
  RunEntry(std::string name, std::string command, bool enabled, std::uint32_t type)
      : enabled_(enabled), name_(std::move(name)), command_(std::move(command)), type_(type) {}

  // What the value holds: the prefix and the command when switched off.
  std::string GetValueData() const { return enabled_ ? command_ : kDisabledPrefix + command_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  bool IsEnabled() const { return enabled_; }
  const std::string& GetName() const { return name_; }
  const std::string& GetCommand() const { return command_; }
  // The value's type as read, kept when it is written back.
  std::uint32_t Type() const { return type_; }

 private:
  bool enabled_;
  std::string name_;
  std::string command_;
  std::uint32_t type_;
};

class RunEntryList {
 public:
  // Opens the key (made when missing) and reads the values whose names hold
  // `nameFilter` (every value for an empty filter); a key that cannot be
  // opened leaves the list empty and closed.
  RunEntryList(plat::RegistryRoot root, const char* keyPath, const char* nameFilter);
  ~RunEntryList();
  RunEntryList(const RunEntryList&) = delete;
  RunEntryList& operator=(const RunEntryList&) = delete;

  bool IsOpen() const { return key_ != nullptr; }
  std::size_t Count() const { return entries_.size(); }
  RunEntry* Get(std::size_t index) const { return index < entries_.size() ? entries_[index].get() : nullptr; }
  // Writes every entry back; one that cannot be written does not stop the others.
  void Save();

 private:
  void Enumerate(const std::string& filter);

  plat::RegistryKey* key_ = nullptr;
  std::vector<std::unique_ptr<RunEntry>> entries_;
};
