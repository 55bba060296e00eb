/*
 * Keeps each thread's last error code and turns codes into message texts. set_last_error and
 * last_error write and read one thread-local value, so one thread's failure never overwrites
 * another thread's code. error_text looks the code up in a fixed table and falls back to a
 * formatted text carrying the number. The table is searched front to back, so it needs no order,
 * and a code listed twice would answer its first text.
 */
#include "platform/win/machine/errors.h"

#include <array>
#include <cstdio>

namespace plat {
namespace {

// Starts at success in every thread, so last_error before any failure answers kErrorSuccess.
thread_local std::uint32_t thread_last_error = kErrorSuccess;

// Pairs a code with its message; the texts are string literals, so the table owns no memory and
// needs no set-up at run time.
struct ErrorText {
  std::uint32_t code;
  const char* text;
};

// Searched linearly. Texts are returned as written, so the "%1" of kErrorBadExeFormat reaches the
// caller unreplaced. A code defined in errors.h but absent here falls to the unknown-error text.
constexpr std::array kErrorTexts{
    ErrorText{kErrorSuccess, "The operation completed successfully."},
    ErrorText{kErrorInvalidFunction, "Incorrect function."},
    ErrorText{kErrorFileNotFound, "The system cannot find the file specified."},
    ErrorText{kErrorPathNotFound, "The system cannot find the path specified."},
    ErrorText{kErrorAccessDenied, "Access is denied."},
    ErrorText{kErrorInvalidHandle, "The handle is invalid."},
    ErrorText{kErrorNotEnoughMemory, "Not enough memory resources are available to process this command."},
    ErrorText{kErrorBadFormat, "An attempt was made to load a program with an incorrect format."},
    ErrorText{kErrorInvalidData, "The data is invalid."},
    ErrorText{kErrorNoMoreFiles, "There are no more files."},
    ErrorText{kErrorOutOfMemory, "Not enough memory resources are available to complete this operation."},
    ErrorText{kErrorGenFailure, "A device attached to the system is not functioning."},
    ErrorText{kErrorNotSupported, "The request is not supported."},
    ErrorText{kErrorInvalidParameter, "The parameter is incorrect."},
    ErrorText{kErrorBrokenPipe, "The pipe has been ended."},
    ErrorText{kErrorSemTimeout, "The semaphore timeout period has expired."},
    ErrorText{kErrorInsufficientBuffer, "The data area passed to a system call is too small."},
    ErrorText{kErrorInvalidName, "The filename, directory name, or volume label syntax is incorrect."},
    ErrorText{kErrorModNotFound, "The specified module could not be found."},
    ErrorText{kErrorProcNotFound, "The specified procedure could not be found."},
    ErrorText{kErrorAlreadyExists, "Cannot create a file when that file already exists."},
    ErrorText{kErrorEnvvarNotFound, "The system could not find the environment option that was entered."},
    ErrorText{kErrorBadPipe, "The pipe state is invalid."},
    ErrorText{kErrorPipeBusy, "All pipe instances are busy."},
    ErrorText{kErrorNoData, "The pipe is being closed."},
    ErrorText{kErrorPipeNotConnected, "No process is on the other end of the pipe."},
    ErrorText{kErrorMoreData, "More data is available."},
    ErrorText{kErrorNoMoreItems, "No more data is available."},
    ErrorText{kErrorNotOwner, "Attempt to release mutex not owned by caller."},
    ErrorText{kErrorTooManyPosts, "Too many posts were made to a semaphore."},
    ErrorText{kErrorPipeConnected, "There is a process on other end of the pipe."},
    ErrorText{kErrorPipeListening, "Waiting for a process to open the other end of the pipe."},
    ErrorText{kErrorIoPending, "Overlapped I/O operation is in progress."},
    ErrorText{kErrorNoToken, "An attempt was made to reference a token that does not exist."},
    ErrorText{kErrorDeviceNotConnected, "The device is not connected."},
    ErrorText{kErrorBadDevice, "The specified device name is invalid."},
    ErrorText{kErrorNotAllAssigned, "Not all privileges or groups referenced are assigned to the caller."},
    ErrorText{kErrorNoSuchPrivilege, "A specified privilege does not exist."},
    ErrorText{kErrorPrivilegeNotHeld, "A required privilege is not held by the client."},
    ErrorText{kErrorNoneMapped, "No mapping between account names and security IDs was done."},
    ErrorText{kErrorBadTokenType, "The type of the token is inappropriate for its attempted use."},
    ErrorText{kErrorTimeout, "This operation returned because the timeout period expired."},
    ErrorText{kErrorBadExeFormat, "%1 is not a valid Win32 application."},
    ErrorText{kErrorNoAssociation, "No application is associated with the specified file for this operation."},
    ErrorText{kErrorResourceDataNotFound, "The specified image file did not contain a resource section."},
    ErrorText{kErrorResourceNameNotFound, "The specified resource name cannot be found in the image file."},
    ErrorText{kErrorInvalidServiceControl, "The requested control is not valid for this service."},
    ErrorText{kErrorServiceRequestTimeout,
              "The service did not respond to the start or control request in a timely fashion."},
    ErrorText{kErrorServiceAlreadyRunning, "An instance of the service is already running."},
    ErrorText{kErrorServiceDisabled,
              "The service cannot be started, either because it is disabled or because it has no enabled "
              "devices associated with it."},
    ErrorText{kErrorServiceDoesNotExist, "The specified service does not exist as an installed service."},
    ErrorText{kErrorServiceCannotAcceptControl, "The service cannot accept control messages at this time."},
    ErrorText{kErrorServiceNotActive, "The service has not been started."},
    ErrorText{kErrorFailedServiceControllerConnect,
              "The service process could not connect to the service controller."},
    ErrorText{kErrorDatabaseDoesNotExist, "The database specified does not exist."},
    ErrorText{kErrorProcessAborted, "The process terminated unexpectedly."},
    ErrorText{kErrorServiceMarkedForDelete, "The specified service has been marked for deletion."},
    ErrorText{kErrorServiceExists, "The specified service already exists."},
    ErrorText{kErrorServiceNotInExe,
              "The executable program that this service is configured to run in does not implement the "
              "service."},
};

}  // namespace

// Reads only the calling thread's copy. The value stays until the same thread sets another, since
// nothing clears it between calls.
std::uint32_t last_error() { return thread_last_error; }

// Any 32-bit code is accepted, whether listed in the table or not.
void set_last_error(std::uint32_t code) { thread_last_error = code; }

// Answers a copy, so the caller may keep it after later calls.
std::string error_text(std::uint32_t code) {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  // Codes without a message read as the platform's own fallback does.
  std::array<char, 64> text{};
  // Uppercase hex without padding: code 0x1F4 reads "Unknown error (0x1F4).". The 64-byte buffer
  // holds even 0xFFFFFFFF with room to spare.
  std::snprintf(text.data(), text.size(), "Unknown error (0x%X).", code);
  // Converted to std::string before the local buffer goes out of scope.
  return text.data();
}

}  // namespace plat
