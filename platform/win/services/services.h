// The service control manager: the machine's services, their configuration
// and state, and the two sides that speak about them.
//
// The database is the machine's registry: one key per service under
// HKLM "SYSTEM\CurrentControlSet\Services\<name>" (Type, Start, ErrorControl,
// ImagePath, DisplayName, ObjectName, Description; a key marked for deletion
// holds DeleteFlag = 1). A service's state lives in the machine's kernel
// table (service_state.h), so there is no manager process: every caller of
// the machine's owner (or root) acts on the machine's state itself, under the
// table's lock. Another account's caller reads the state there as it lies,
// by the service's name: its handles hold no reference, so they neither
// change the state nor keep a service marked for deletion.
//
// - An own-process service (type kServiceWin32OwnProcess) is a real process
//   of the machine, started from its ImagePath (%SystemRoot% and the other
//   %variables% expanded; the image path is its command line) on a session of
//   its own with standard input and output on /dev/null and error output
//   appended to "<machine>/services.err". It runs as the account of whoever
//   started it (the system account when that is root). Its program calls
//   start_service_ctrl_dispatcher; start_service answers once the dispatcher
//   is there (kErrorServiceRequestTimeout after 30 s, the process killed). A
//   service process that dies is found stopped (exit code
//   kErrorProcessAborted unless it had reported stopped), whoever asks and
//   whenever: the machine keeps a started service's state until the service
//   is removed (service_state.h).
// - A kernel-driver service (kServiceKernelDriver, kServiceFileSystemDriver)
//   follows what the kernel host has loaded (loaded_drivers.h): running,
//   accepting no control, while a living kernel host has loaded the file its
//   ImagePath names, stopped otherwise. A driver loads only as the kernel host
//   starts, so starting one it has not loaded answers kErrorNotSupported
//   (kErrorFileNotFound when the file is missing).
//
// Access: an administrator (administrator.h) gets any access. Anyone else may
// open the manager for connect, read and execute (write and all access:
// kErrorAccessDenied), and a service for its status, configuration,
// interrogation and user-defined controls only, so a non-administrator can
// neither create, delete, start, stop nor change a service. A service process
// takes stop, pause and continue only from root or its own account.
//
// Delete marks a service (kErrorServiceMarkedForDelete from then on for a
// create of the name, a start or a second delete); its key goes once it is
// stopped and the last handle to it is closed in any process (a dead
// process's handles count as closed, noticed at the next open of the manager).
//
// Functions answer false or kNullHandle with the last error set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/objects/objects.h"

namespace plat {

// Manager access.
inline constexpr std::uint32_t kScManagerConnect = 0x0001;
inline constexpr std::uint32_t kScManagerCreateService = 0x0002;
inline constexpr std::uint32_t kScManagerEnumerateService = 0x0004;
inline constexpr std::uint32_t kScManagerLock = 0x0008;
inline constexpr std::uint32_t kScManagerQueryLockStatus = 0x0010;
inline constexpr std::uint32_t kScManagerModifyBootConfig = 0x0020;
inline constexpr std::uint32_t kScManagerAllAccess = 0xF003F;

// Service access.
inline constexpr std::uint32_t kServiceQueryConfig = 0x0001;
inline constexpr std::uint32_t kServiceChangeConfig = 0x0002;
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t kServiceEnumerateDependents = 0x0008;
inline constexpr std::uint32_t kServiceStart = 0x0010;
inline constexpr std::uint32_t kServiceStop = 0x0020;
inline constexpr std::uint32_t kServicePauseContinue = 0x0040;
inline constexpr std::uint32_t kServiceInterrogate = 0x0080;
inline constexpr std::uint32_t kServiceUserDefinedControl = 0x0100;
inline constexpr std::uint32_t kDeleteAccess = 0x00010000;
inline constexpr std::uint32_t kReadControl = 0x00020000;
inline constexpr std::uint32_t kServiceAllAccess = 0xF01FF;

// Service types.
inline constexpr std::uint32_t kServiceKernelDriver = 0x01;
inline constexpr std::uint32_t kServiceFileSystemDriver = 0x02;
inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kServiceWin32ShareProcess = 0x20;
inline constexpr std::uint32_t kServiceWin32 = 0x30;

// Start types and error controls.
inline constexpr std::uint32_t kServiceBootStart = 0;
inline constexpr std::uint32_t kServiceSystemStart = 1;
inline constexpr std::uint32_t kServiceAutoStart = 2;
inline constexpr std::uint32_t kServiceDemandStart = 3;
inline constexpr std::uint32_t kServiceDisabled = 4;
inline constexpr std::uint32_t kServiceErrorIgnore = 0;
inline constexpr std::uint32_t kServiceErrorNormal = 1;
inline constexpr std::uint32_t kServiceErrorSevere = 2;
inline constexpr std::uint32_t kServiceErrorCritical = 3;

// States.
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
inline constexpr std::uint32_t kServiceContinuePending = 5;
inline constexpr std::uint32_t kServicePausePending = 6;
inline constexpr std::uint32_t kServicePaused = 7;

// Controls (user-defined ones are 128..255) and the ones a service accepts.
inline constexpr std::uint32_t kServiceControlStop = 1;
inline constexpr std::uint32_t kServiceControlPause = 2;
inline constexpr std::uint32_t kServiceControlContinue = 3;
inline constexpr std::uint32_t kServiceControlInterrogate = 4;
inline constexpr std::uint32_t kServiceControlFirstUser = 128;
inline constexpr std::uint32_t kServiceControlLastUser = 255;
inline constexpr std::uint32_t kServiceAcceptStop = 0x1;
inline constexpr std::uint32_t kServiceAcceptPauseContinue = 0x2;

// Longest service name, terminator excluded.
inline constexpr std::size_t kMaxServiceName = 256;

struct ServiceStatus {
  std::uint32_t service_type;
  std::uint32_t current_state;
  std::uint32_t controls_accepted;
  std::uint32_t win32_exit_code;
  std::uint32_t service_specific_exit_code;
  std::uint32_t check_point;
  std::uint32_t wait_hint;
};
static_assert(sizeof(ServiceStatus) == 28);
static_assert(offsetof(ServiceStatus, current_state) == 4);
static_assert(offsetof(ServiceStatus, win32_exit_code) == 12);
static_assert(offsetof(ServiceStatus, wait_hint) == 24);

// --- Client side ---

// `machine` and `database` must be null or empty (this machine, the active
// database): kErrorInvalidName otherwise. Generic rights are mapped onto the
// manager's (read: enumerate, lock status; write: create, boot configuration;
// execute: connect, lock).
Handle open_sc_manager(const char* machine, const char* database, std::uint32_t access);
// Needs kScManagerCreateService. Writes the service's key: Type, Start,
// ErrorControl, ImagePath (an expandable string), DisplayName (the name when
// null), ObjectName (an own-process service's account, "LocalSystem" when
// null). kErrorServiceExists, kErrorServiceMarkedForDelete, kErrorInvalidName
// (empty, too long, or holding a slash or backslash), kErrorInvalidParameter
// (type, start type or error control out of range, boot or system start for
// a program, no binary path).
Handle create_service(Handle manager, const char* name, const char* display_name, std::uint32_t access,
                      std::uint32_t service_type, std::uint32_t start_type, std::uint32_t error_control,
                      const char* binary_path, const char* account);
// Needs kScManagerConnect. Names ignore case. kErrorServiceDoesNotExist.
Handle open_service(Handle manager, const char* name, std::uint32_t access);
// The "Description" value; needs kServiceChangeConfig. Null removes it.
bool set_service_description(Handle service, const char* description);
// Needs kServiceStart. The arguments reach the service's main after its name.
// kErrorServiceAlreadyRunning, kErrorServiceDisabled, kErrorServiceMarkedForDelete,
// kErrorServiceRequestTimeout, or what starting its program answered.
bool start_service(Handle service, std::uint32_t argument_count, const char* const* arguments);
// Stop (kServiceStop), pause and continue (kServicePauseContinue),
// interrogate (kServiceInterrogate), user-defined 128..255
// (kServiceUserDefinedControl). The service's handler has run when this
// answers, and `status` is what the service reports then.
// kErrorServiceNotActive (stopped), kErrorServiceCannotAcceptControl (start
// or stop pending), kErrorInvalidServiceControl (a control it does not
// accept), kErrorInvalidParameter (a reserved code), kErrorServiceRequestTimeout
// (its handler took more than 30 s).
bool control_service(Handle service, std::uint32_t control, ServiceStatus* status);
// Needs kServiceQueryStatus.
bool query_service_status(Handle service, ServiceStatus* status);
// Needs kDeleteAccess; see above.
bool delete_service(Handle service);
bool close_service_handle(Handle handle);

// --- Service side ---

using ServiceMain = void (*)(std::uint32_t argument_count, char** arguments);
struct ServiceTableEntry {
  const char* name;
  ServiceMain main;
};

// Runs the service the manager started this process for: its main on a
// thread of its own (arguments: the service's name, then start_service's),
// and the control handler on the calling thread for each control. Answers
// true once the service has reported kServiceStopped. The table ends with an
// entry of null name; an own-process service takes its first entry whatever
// its name. kErrorFailedServiceControllerConnect when the manager did not
// start this process as a service.
bool start_service_ctrl_dispatcher(const ServiceTableEntry* table);

using ServiceControlHandler = void (*)(std::uint32_t control);
using ServiceStatusHandle = std::uint64_t;
// The handler gets every control the manager lets through; 0 with
// kErrorServiceDoesNotExist when `name` is not this process's service.
ServiceStatusHandle register_service_ctrl_handler(const char* name, ServiceControlHandler handler);
// In a control handler: who sent the control it handles, as the control
// channel's connection tells it: the account's user id (kUnknownControlSender
// when the system does not tell, and outside a handler), and whether that is
// root or the service's own account, from which alone a service takes stop,
// pause and continue.
inline constexpr std::uint32_t kUnknownControlSender = 0xFFFFFFFFu;
struct ServiceControlSender {
  std::uint32_t user_id;
  bool owner;
};
static_assert(sizeof(ServiceControlSender) == 8);
static_assert(offsetof(ServiceControlSender, owner) == 4);
ServiceControlSender service_control_sender();
// The service's status as query_service_status answers it. The type is one
// of kServiceWin32 (0x30 taken as the own-process type); a state outside 1..7
// is kErrorInvalidParameter. Reporting kServiceStopped ends the dispatcher.
bool set_service_status(ServiceStatusHandle handle, const ServiceStatus* status);

}  // namespace plat
