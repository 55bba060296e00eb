// A program or library file held open, so that what is checked about it (its
// signature, its signer) and the process started from it concern one and the
// same file, even when its path names another file meanwhile. The handle is
// closed by close_handle.
#pragma once

#include "platform/win/objects.h"

namespace plat {

// Opens a regular file for reading by a Windows-style or native path.
// kNullHandle on failure: kErrorFileNotFound, kErrorAccessDenied,
// kErrorInvalidParameter (no path, or not a regular file).
Handle open_program_file(const char* path);

// For the platform's services: the open descriptor behind the handle (owned
// by it), or -1 with kErrorInvalidHandle.
int program_file_descriptor(Handle file);

}  // namespace plat
