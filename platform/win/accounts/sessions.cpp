/*
 * Keeps the console session and per-session settings in the accounts settings file, and reports
 * which session a process or the console is in. It also hands session user tokens to callers of
 * the system account and takes process snapshots. A snapshot is filled once from /proc with the
 * caller and the processes whose environment names this machine, plus one logon-process entry per
 * interactive session. It is then stored behind a handle in a table whose closer is registered
 * during static initialization, so close_handle releases it. process_first rewinds the snapshot's
 * shared cursor, and process_next advances it.
 */
#include "platform/win/accounts/sessions.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/win/accounts/accounts.h"
#include "platform/win/machine/errors.h"
#include "platform/win/objects/handle_table.h"
#include "platform/win/accounts/logon_processes.h"
#include "platform/win/machine/machine.h"
#include "platform/win/accounts/privileges.h"
#include "platform/win/processes/process.h"
#include "platform/win/registry/profile.h"
#include "platform/win/accounts/token_objects.h"
#include "platform/win/accounts/tokens.h"

namespace plat {
namespace {

// Caps how much of another process's environ is read. A PLAT_MACHINE variable past the first 64
// KiB is not seen, so that process is left out of snapshots.
constexpr std::size_t kMaxEnvironmentRead = 64 * 1024;
constexpr std::size_t kMaxSessionVariables = 64;

// The entries are fixed once made. `next` is the read cursor, atomic so that concurrent
// process_next calls on one handle each take a distinct index.
struct Snapshot {
  std::vector<ProcessEntry> entries;
  std::atomic<std::size_t> next{0};
};
using SnapshotRef = std::shared_ptr<Snapshot>;

// The table holds shared pointers, so a snapshot found by next_entry stays valid even if another
// thread closes its handle meanwhile.
HandleTable<SnapshotRef>& snapshots() {
  static HandleTable<SnapshotRef> table(HandleClass::kSnapshot);
  return table;
}

bool close_snapshot(Handle handle) { return snapshots().take(handle).has_value(); }

// Registers the closer during static initialization so that close_handle on a kSnapshot handle
// reaches close_snapshot. The bool exists only to run the call.
[[maybe_unused]] const bool g_closer_installed = (set_handle_closer(HandleClass::kSnapshot, close_snapshot), true);

bool fail(std::uint32_t error) {
  set_last_error(error);
  return false;
}

// Reads at most `limit` bytes of a /proc file.
std::string read_proc_file(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  // Sized to the limit up front and trimmed to what was actually read. A file that cannot be
  // opened reads as empty.
  std::string bytes(limit, '\0');
  std::size_t filled = 0;
  for (ssize_t got; filled < limit && (got = ::read(fd, bytes.data() + filled, limit - filled)) > 0;)
    filled += static_cast<std::size_t>(got);
  ::close(fd);
  bytes.resize(filled);
  return bytes;
}

// Whether the process's environment names this machine.
bool belongs_to_machine(std::int32_t pid, const std::string& machine) {
  // Each variable ends with a zero; one in front makes each follow a zero too.
  const std::string environment =
      '\0' + read_proc_file("/proc/" + std::to_string(pid) + "/environ", kMaxEnvironmentRead);
  // The explicit length 14 is needed because the literal starts with a zero byte. With machine
  // "/m", the bytes zero, "PLAT_MACHINE=/m", zero must appear, so a value such as "/m2" does not
  // match.
  return environment.find(std::string("\0PLAT_MACHINE=", 14) + machine + '\0') != std::string::npos;
}

std::string program_name(std::int32_t pid) {
  char target[4096];
  // One byte is held back, and since readlink adds no terminator, the returned length is used as
  // it is.
  const ssize_t length = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
  std::string name;
  if (length > 0) {
    name.assign(target, static_cast<std::size_t>(length));
    // A removed or replaced program reads as "/dir/prog (deleted)". The 10-character suffix is cut
    // only when it ends the name. With no slash, npos + 1 wraps to 0 and the whole name is kept.
    if (const std::size_t deleted = name.rfind(" (deleted)"); deleted != std::string::npos && deleted + 10 == name.size())
      name.resize(deleted);
    name = name.substr(name.rfind('/') + 1);
  } else {
    // When the link cannot be read, the short name from comm is used without its trailing newline.
    name = read_proc_file("/proc/" + std::to_string(pid) + "/comm", 64);
    if (!name.empty() && name.back() == '\n') name.pop_back();
  }
  return name;
}

ProcessEntry entry_of(std::uint32_t pid, std::uint32_t parent, std::uint32_t threads, std::uint32_t session,
                      const std::string& name) {
  ProcessEntry entry{pid, parent, threads, session, {}};
  // Names longer than exe_file are cut to 259 characters and always terminated.
  std::snprintf(entry.exe_file, sizeof entry.exe_file, "%s", name.c_str());
  return entry;
}

std::vector<ProcessEntry> machine_processes() {
  std::vector<ProcessEntry> entries;
  const std::string machine = machine_dir();
  // With no machine directory, a snapshot is empty, with no logon processes either.
  if (machine.empty()) return entries;
  if (DIR* listing = ::opendir("/proc")) {
    while (const dirent* item = ::readdir(listing)) {
      char* end = nullptr;
      const long pid = std::strtol(item->d_name, &end, 10);
      // The calling process asks on this machine, whatever its start named.
      if (end == item->d_name || *end != '\0' || pid <= 0 ||
          (pid != ::getpid() && !belongs_to_machine(static_cast<std::int32_t>(pid), machine)))
        continue;
      const auto id = static_cast<std::int32_t>(pid);
      const std::uint32_t threads = process_thread_count(id);
      // A thread count of zero means the process ended between listing and reading, so it is
      // skipped.
      if (threads == 0) continue;  // it ended meanwhile
      entries.push_back(entry_of(static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(parent_process_id(id)),
                                 threads, token_objects::session_of_process(id), program_name(id)));
    }
    ::closedir(listing);
  }
  // Logon processes have no /proc entry here. Each interactive session gets an entry with parent 0
  // and one thread, its id taken from logon_processes.
  for (std::uint32_t session : accounts::interactive_sessions())
    entries.push_back(entry_of(logon_processes::id_of_session(session), 0, 1, session, logon_processes::kName));
  return entries;
}

bool next_entry(Handle snapshot, bool first, ProcessEntry* entry) {
  if (entry == nullptr) return fail(kErrorInvalidParameter);
  const std::optional<SnapshotRef> found = snapshots().find(snapshot);
  if (!found) return false;
  Snapshot& taken = **found;
  // The cursor is shared by every user of the handle, so interleaved readers split the entries
  // between them.
  if (first) taken.next = 0;
  const std::size_t index = taken.next.fetch_add(1);
  // The cursor keeps counting past the end, so every later process_next also fails with
  // kErrorNoMoreFiles until process_first rewinds it.
  if (index >= taken.entries.size()) return fail(kErrorNoMoreFiles);
  *entry = taken.entries[index];
  return true;
}

}  // namespace

bool set_console_session(std::uint32_t id, const char* user, std::span<const std::string> environment) {
  const std::string file = accounts::settings_file();
  if (machine_dir().empty()) return fail(kErrorInvalidParameter);
  // Clearing the console writes only "none"; the user, the environment and the id range are not
  // checked.
  if (id == kNoConsoleSession) return write_private_profile_string("Console", "Session", "none", file.c_str());
  // The session's section always names its user, so the session stays one
  // of the machine's when another takes the console.
  const std::optional<accounts::Account> account =
      user != nullptr && *user != '\0' ? accounts::by_name(user) : accounts::machine_owner();
  // Session 0 belongs to services, so a console session must be between 1 and kMaxSessionId, with
  // a known account.
  if (id == 0 || id > kMaxSessionId || !account || environment.size() > kMaxSessionVariables)
    return fail(kErrorInvalidParameter);
  for (const std::string& entry : environment) {
    // Every variable needs an '=' that is not its first character, so empty names are refused
    // while "A=" is accepted. All entries are checked before anything is written.
    if (entry.find('=') == std::string::npos || entry.front() == '=') return fail(kErrorInvalidParameter);
  }
  const std::string section = "Session " + std::to_string(id);
  const std::string variables = section + " Environment";
  bool written = write_private_profile_string("Console", "Session", std::to_string(id).c_str(), file.c_str()) &&
                 write_private_profile_string(section.c_str(), "User", account->name.c_str(), file.c_str()) &&
                 write_private_profile_string(variables.c_str(), nullptr, nullptr, file.c_str());
  for (const std::string& entry : environment) {
    const std::size_t equals = entry.find('=');
    // The value is everything after the first '=', so "A=b=c" stores "b=c" under A. After one
    // failed write the && skips the rest, and the result is false.
    written = written && write_private_profile_string(variables.c_str(), entry.substr(0, equals).c_str(),
                                                      entry.substr(equals + 1).c_str(), file.c_str());
  }
  return written;
}

bool set_logon_token_lacks(std::uint32_t session, const char* privilege) {
  const bool none = privilege == nullptr || *privilege == '\0';
  // privilege_bit gives -1 for a name the machine does not know, so such a name is refused rather
  // than stored.
  if (machine_dir().empty() || !accounts::session(session) || (!none && privilege_bit(privilege) < 0))
    return fail(kErrorInvalidParameter);
  const std::string section = "Session " + std::to_string(session);
  return write_private_profile_string(section.c_str(), "LogonTokenLacks", none ? nullptr : privilege,
                                      accounts::settings_file().c_str());
}

std::uint32_t active_console_session_id() { return accounts::console_session(); }

bool query_session_user_token(std::uint32_t session, Handle* token) {
  if (token == nullptr) return fail(kErrorInvalidParameter);
  *token = kNullHandle;
  {
    const token_objects::TokenRef own = token_objects::own();
    std::lock_guard lock(own->guard);
    // Only a caller whose own token carries kTokenSystem may ask. The token's lock is held just
    // while its flags are read.
    if ((own->record.flags & kTokenSystem) == 0) return fail(kErrorPrivilegeNotHeld);
  }
  // A session without a logon process is refused before its user is looked up, giving
  // kErrorInvalidParameter rather than kErrorNoToken.
  if (!logon_processes::session_of_id(logon_processes::id_of_session(session))) return fail(kErrorInvalidParameter);
  const std::optional<accounts::Session> found = accounts::session(session);
  if (!found) return fail(kErrorNoToken);
  *token = token_objects::add_handle(token_objects::make(token_objects::user_record(found->user, session)), kTokenAllAccess);
  return true;
}

bool process_id_to_session_id(std::uint32_t process_id, std::uint32_t* session) {
  if (session == nullptr) return fail(kErrorInvalidParameter);
  // Logon process ids come first because no real process stands behind them to test.
  if (const std::optional<std::uint32_t> logon = logon_processes::session_of_id(process_id)) {
    *session = *logon;
    return true;
  }
  // Ids above 0x7FFFFFFF cannot be positive pid values, so they are refused before the cast to a
  // signed id.
  if (process_id == 0 || process_id > 0x7FFFFFFFu || !is_process_id_alive(static_cast<std::int32_t>(process_id)))
    return fail(kErrorInvalidParameter);
  *session = token_objects::session_of_process(static_cast<std::int32_t>(process_id));
  return true;
}

Handle create_process_snapshot() {
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->entries = machine_processes();
  // The entries are gathered before the handle exists, so a snapshot never changes after it is
  // handed out.
  return snapshots().add(std::move(snapshot));
}

bool process_first(Handle snapshot, ProcessEntry* entry) { return next_entry(snapshot, true, entry); }

bool process_next(Handle snapshot, ProcessEntry* entry) { return next_entry(snapshot, false, entry); }

}  // namespace plat
