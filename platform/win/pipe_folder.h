// Where the named pipes of a machine live: one folder per pipe name,
// "<machine>/pipes/<key>/", where the key is the name past "\\.\pipe\" in
// lower case (letters, digits, '.', '-' and '_' as they are, every other byte
// as %XX; a very long one cut and ended by a hash of the whole). In the folder:
//   pipe.lock     taken (flock) around every change and every client's choice
//   pipe.info     the settings the first instance gave (PipeSettings)
//   <n>.inst      instance slot n, locked (open file description lock) for as
//                 long as the instance's handle lives
//   <n>.sock      instance n's listening socket, while it waits for a client
// Locks held by a process end with it, so an instance whose server died is
// free again, and whatever it left is cleared by the next process that looks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plat::pipe_folder {

inline constexpr std::uint32_t kSlots = 255;
inline constexpr std::uint32_t kSettingsMagic = 0x45504951;  // "QIPE"

struct PipeSettings {
  std::uint32_t magic;
  std::uint32_t max_instances;
  std::uint32_t default_timeout_ms;
  std::uint32_t open_to_all;
};
static_assert(sizeof(PipeSettings) == 16);

// The key of a pipe name; empty when the name is no pipe name or too long.
std::string key_of(const char* name);

// A pipe's folder, open and locked for the life of the object.
class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  int dir() const { return dir_; }
  const std::string& key() const { return key_; }

  // kErrorSuccess, kErrorFileNotFound (no folder, and `create` false),
  // kErrorAccessDenied (another user's private pipe), kErrorNotEnoughMemory.
  std::uint32_t open(const std::string& key, bool create, bool open_to_all);

 private:
  int dir_ = -1;
  int lock_ = -1;
  std::string key_;
};

// Slot numbers with an instance file, in order.
std::vector<std::uint32_t> listed_slots(const Folder& folder);
bool slot_alive(const Folder& folder, std::uint32_t slot);
bool has_socket(const Folder& folder, std::uint32_t slot);
// Takes a free slot for a new instance: the descriptor that holds it (closing
// it frees the slot), or -1 when every slot is alive.
int claim_slot(const Folder& folder, bool open_to_all, std::uint32_t* slot);

// The socket's path for bind and connect (short, through the folder's
// descriptor), its name in the folder, and its removal when it is still the
// file with `inode` (0: whatever file it is).
std::string socket_path(const Folder& folder, std::uint32_t slot);
std::string socket_name(std::uint32_t slot);
void remove_socket(const Folder& folder, std::uint32_t slot, ino_t inode = 0);

bool read_settings(const Folder& folder, PipeSettings* settings);
bool write_settings(const Folder& folder, const PipeSettings& settings);

// With no instance alive: clears what dead instances left.
void clear_stale(const Folder& folder);
// Removes the pipe's folder when no instance of it lives any more.
void remove_if_unused(const std::string& key);

}  // namespace plat::pipe_folder
