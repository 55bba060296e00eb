// Processes and threads as the machine sees them: identities, priorities,
// and process and thread objects (handles of objects.h, signalled once the
// process or thread has ended), process creation, exit codes and the command
// line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/objects/objects.h"

namespace plat {

// A process is known by its id and its start time, so a reused pid is never
// mistaken for a process that died.
struct ProcessIdentity {
  std::int32_t pid;
  std::uint32_t reserved;
  std::uint64_t start_time;  // clock ticks since boot, from /proc/<pid>/stat
};
static_assert(sizeof(ProcessIdentity) == 16);

ProcessIdentity current_process();
// Start time of a running process; 0 when there is no such process.
std::uint64_t process_start_time(std::int32_t pid);
bool is_process_alive(const ProcessIdentity& process);
// True while a process with this id runs (whatever its start time).
bool is_process_id_alive(std::int32_t pid);
// The parent and the number of threads of a running process; 0 when there is
// no such process.
std::int32_t parent_process_id(std::int32_t pid);
std::uint32_t process_thread_count(std::int32_t pid);

// Machine-wide thread id (the Linux thread id).
std::uint32_t current_thread_id();
// Start time of a running thread (clock ticks since boot); 0 when there is no
// such thread. With the id it names one thread for good, as ProcessIdentity
// names a process.
std::uint64_t thread_start_time(std::uint32_t tid);
std::uint64_t current_thread_start_time();
// The thread ids of a process (the calling one when pid is 0).
std::vector<std::uint32_t> list_process_threads(std::int32_t pid = 0);

// Thread priorities on the platform's scale (-15 idle .. 15 time critical,
// 0 normal). Recorded per thread, applied as far as the system allows.
inline constexpr int kThreadPriorityIdle = -15;
inline constexpr int kThreadPriorityLowest = -2;
inline constexpr int kThreadPriorityBelowNormal = -1;
inline constexpr int kThreadPriorityNormal = 0;
inline constexpr int kThreadPriorityAboveNormal = 1;
inline constexpr int kThreadPriorityHighest = 2;
inline constexpr int kThreadPriorityTimeCritical = 15;
bool set_thread_priority(int priority);  // the calling thread
int thread_priority();                   // the calling thread's recorded priority

// --- Process and thread objects ---

// The exit code of a process that still runs.
inline constexpr std::uint32_t kStillActive = 259;
// The exit code of a process that ended where nobody could see how (neither
// it nor its parent told).
inline constexpr std::uint32_t kExitCodeUnknown = 0xFFFFFFFFu;

inline constexpr std::uint32_t kCreateNewConsole = 0x00000010;
inline constexpr std::uint32_t kNormalPriorityClass = 0x00000020;
inline constexpr std::uint32_t kCreateUnicodeEnvironment = 0x00000400;

struct ProcessStart {
  // The program file (Windows-style or native); null: the command line's
  // first item, looked up as the shell does (current folder, the system
  // directory, the Windows folder).
  const char* application = nullptr;
  // The whole line the program reads from command_line(); null: the
  // application's name, quoted when it holds blanks.
  const char* command_line = nullptr;
  // "name=value" strings, each ended by a NUL, the block by one more NUL
  // (16-bit units with kCreateUnicodeEnvironment); null: the caller's own.
  const void* environment = nullptr;
  const char* current_directory = nullptr;  // null: the caller's
  std::uint32_t creation_flags = 0;         // console and priority flags are accepted and ignored
  // The user and group the program runs as; -1: the caller's. Only a caller
  // allowed to change its identity may name others (kErrorAccessDenied).
  std::int64_t user_id = -1;
  std::int64_t group_id = -1;
  // A program file held open (program_file.h): the program started is that
  // file, whatever its path names meanwhile; kNullHandle: the application's.
  Handle program_file = kNullHandle;
};

struct ProcessInformation {
  Handle process;
  Handle thread;  // its main thread
  std::uint32_t process_id;
  std::uint32_t thread_id;
};

// Starts a program as a new process of the machine. The new process is the
// caller's child; the caller's handles see it end at once, and its exit code
// reaches them whole when it ends through exit_process() or
// record_exit_code(), else as its low 8 bits (128 + signal when a signal
// ended it). False with kErrorFileNotFound, kErrorPathNotFound,
// kErrorAccessDenied or kErrorBadExeFormat when it cannot start.
bool create_process(const ProcessStart& start, ProcessInformation* out);

// A handle to a running process of the machine (kErrorInvalidParameter when
// there is none); every handle to one process shares its object (in the
// kernel table, or in the caller's private table when it does not run as the
// machine's owner: there its end is found by looking, and its code is
// unknown unless the caller started it). A session's logon process
// (sessions.h) opens too, for an administrator.
Handle open_process(std::uint32_t process_id);
// The process and its start behind a process handle; pid 0 (and
// kErrorInvalidHandle) for a handle that is not a process's.
ProcessIdentity process_of_handle(Handle process);
// kStillActive while the process runs; false (kErrorInvalidHandle) for a
// handle that is not a process's.
bool get_exit_code_process(Handle process, std::uint32_t* code);
// A handle to the calling thread (the platform's duplicate of the current
// thread), signalled once the thread has ended.
Handle duplicate_current_thread_handle();

// Records the calling process's 32-bit exit code for every handle to it (its
// starter's, and the kernel table's in a process of the machine's owner) and
// ends the process (static destructors and module detach hooks run). A
// program that returns from main instead writes
//   return plat::record_exit_code(code);
// to hand its whole code on; a shell sees its low 8 bits either way.
[[noreturn]] void exit_process(std::uint32_t code);
int record_exit_code(std::uint32_t code);

// --- The command line ---

// The calling process's command line as one string: the line its creator
// gave to create_process, or, for a program started by a shell, its
// arguments joined as join_command_line() joins them.
const char* command_line();
// The arguments of a command line, parsed as the platform's C runtime does
// (blanks separate, double quotes group, backslashes escape quotes only).
std::vector<std::string> split_command_line(std::string_view line);
// Arguments joined with blanks; each that holds a blank, a tab or a quote,
// or is empty, is quoted so that split_command_line() gives it back.
std::string join_command_line(std::span<const std::string> arguments);

}  // namespace plat
