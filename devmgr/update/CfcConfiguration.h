// The firmware configurations a board was offered by the configuration
// files of its driver directory, and the rules that choose one of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::uint32_t kMaxConfigurations = 20;
inline constexpr const char* kNoCfcFile = "No CFC file available";

// Priorities of a configuration.
inline constexpr std::uint32_t kPriorityPartial = 0;   // a component matched only partly
inline constexpr std::uint32_t kPriorityChosen = 99;   // chosen by id or by path
inline constexpr std::uint32_t kPriorityLoaded = 100;  // chosen by a loaded configuration file

struct CfcConfigEntry {
  char path[260];
  char name[256];
  char information[2048];
  std::uint32_t row;
  std::uint32_t priority;
  std::uint32_t id;
  std::uint32_t defaultFirmwareIndex;
};
static_assert(sizeof(CfcConfigEntry) == 2580);
static_assert(offsetof(CfcConfigEntry, information) == 516);
static_assert(offsetof(CfcConfigEntry, row) == 2564);
static_assert(offsetof(CfcConfigEntry, defaultFirmwareIndex) == 2576);

// A board's configurations as the last scan left them.
struct BoardConfigurations {
  std::uint32_t count = 0;
  std::uint32_t chosen = 0;
  std::array<CfcConfigEntry, kMaxConfigurations> slots{};
  // A loaded configuration file gave the board its configuration id.
  bool changed = false;
  // An entry of a configuration file was applied to the board.
  bool applied = false;

  // No configuration; slot 0 named "No CFC file available".
  void Clear();
  const CfcConfigEntry& Chosen() const { return slots[chosen < kMaxConfigurations ? chosen : 0]; }
};

// The choice among one board's accepted configurations, offered in the
// order the scan accepts them. With a forced id only the configuration of
// that id is chosen; otherwise the one whose id is the board's stored id (not
// 0), or whose path is its stored path (exactly). Until one is so chosen, a
// "default" one is (the last of them).
class ConfigurationChooser {
 public:
  ConfigurationChooser(std::uint32_t forcedId, std::uint32_t storedId, std::string storedPath);
  // Offers slot `index`; a configuration chosen by id or path gets priority 99.
  void Offer(std::uint32_t index, CfcConfigEntry* entry, bool isDefault);
  bool Chose() const { return by_ != By::kNone; }
  std::uint32_t Index() const { return index_; }

 private:
  enum class By { kNone, kDefault, kRule };
  std::uint32_t forcedId_;
  std::uint32_t storedId_;
  std::string storedPath_;
  By by_ = By::kNone;
  std::uint32_t index_ = 0;
};
