// Where the named pipes of a machine live: one folder per pipe name,
// "<machine>/pipes/<key>/", where the key is the name past "\\.\pipe\" in
// lower case (letters, digits, '.', '-' and '_' as they are, every other byte
// as %XX; a very long one cut and ended by a hash of the whole). The folder
// and every file in it belong to the account whose server made the pipe's
// first living instance; no other account may write any of them, so nothing
// a client waits on can be held by another account. In the folder:
//   pipe.lock     taken (flock) by the pipe's servers around every change;
//                 only its own account may open it, and a server waits for
//                 it kFolderLockWaitMs at most
//   pipe.info     the settings the first instance gave (PipeSettings)
//   <n>.inst      instance slot n, write-locked (open file description lock)
//                 for as long as the instance's handle lives; anyone may ask
//                 whether it is, none but its server may take that lock
//   <n>.sock      instance n's listening socket, while it waits for a client
// Clients take no lock: they read the folder, and a listening socket takes
// one client at a time (the next is refused until the server listens again).
// Locks held by a process end with it, so an instance whose server died is
// free again. A server process that ends removes its instances' files at its
// exit (pipes.cpp); what a killed one left is cleared by the next server of
// its account, or root's, that looks.
// The folder of another account in which no instance lives is put aside by
// the next server that needs the name. Root puts aside any, even one with
// living instances: their clients keep their connections, but no client
// finds them again, so no account keeps a name from the system's services.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace plat::pipe_folder {

inline constexpr std::uint32_t kSlots = 255;
inline constexpr std::uint32_t kSettingsMagic = 0x45504951;  // "QIPE"
// Only the pipe's own account holds the lock, each time for a few file
// operations: a longer wait means a process of that account is stuck.
inline constexpr std::chrono::milliseconds kFolderLockWaitMs{3000};

struct PipeSettings {
  std::uint32_t magic;
  std::uint32_t max_instances;
  std::uint32_t default_timeout_ms;
  std::uint32_t open_to_all;
};
static_assert(sizeof(PipeSettings) == 16);

// The key of a pipe name; empty when the name is no pipe name or too long.
std::string key_of(const char* name);

// A pipe's folder, open (and, for a server, locked) for the life of the object.
class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  int dir() const { return dir_; }
  const std::string& key() const { return key_; }

  // A server's: made when missing and `create`, locked. kErrorSuccess,
  // kErrorFileNotFound (no folder, and `create` false), kErrorAccessDenied
  // (the name is another account's), kErrorPipeBusy (the lock did not come
  // within kFolderLockWaitMs), kErrorNotEnoughMemory.
  std::uint32_t open(const std::string& key, bool create, bool open_to_all);
  // A client's: the folder as it is, unlocked. kErrorSuccess,
  // kErrorFileNotFound, kErrorAccessDenied (another user's private pipe).
  std::uint32_t look(const std::string& key);

 private:
  int dir_ = -1;
  int lock_ = -1;
  std::string key_;
};

// Slot numbers with an instance file, in order.
std::vector<std::uint32_t> listed_slots(const Folder& folder);
bool slot_alive(const Folder& folder, std::uint32_t slot);
bool has_socket(const Folder& folder, std::uint32_t slot);
// Whether the slot listens and no client waits there for its server yet.
bool socket_free(const Folder& folder, std::uint32_t slot);
// Takes a free slot for a new instance, in a file of its own made anew (so no
// lock that another process holds on an old one stands in the way): the
// descriptor that holds it (closing it frees the slot), or -1 when every slot
// is alive.
int claim_slot(const Folder& folder, bool open_to_all, std::uint32_t* slot);

// A listening socket for the slot's instance, which clients find only once it
// has its mode: the descriptor and the socket file's inode, or -1 (errno).
int listen_for_slot(const Folder& folder, std::uint32_t slot, bool open_to_all, ino_t* inode);

// The socket's path for connect (short, through the folder's descriptor), its
// name in the folder, and its removal when it is still the file with `inode`
// (0: whatever file it is).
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
