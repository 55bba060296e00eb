// A program or library file held open, so that what is checked about it (its
// signature, its signer) and the process started from it concern one and the
// same file, even when its path names another file meanwhile. The handle is
// closed by close_handle.
#pragma once

#include "platform/win/objects/objects.h"

namespace plat {

// Opens a regular file for reading by a Windows-style or native path.
// kNullHandle on failure: kErrorFileNotFound, kErrorAccessDenied,
// kErrorInvalidParameter (no path, or not a regular file).
Handle open_program_file(const char* path);

// Whether no account but the machine's administrators and the calling one may
// change what a process started from the file runs: the file itself, every
// other file of its folder (where the loader looks first for the libraries a
// program loads, library.h), and every folder from its own up to the root.
// A folder others may write counts as closed to them when it is sticky (they
// may then neither remove nor rename what is not theirs), as the computer's
// temporary folder is. False too when the file has no name any more.
bool program_file_closed_to_others(Handle file);

// For the platform's services: the open descriptor behind the handle (owned
// by it), or -1 with kErrorInvalidHandle.
int program_file_descriptor(Handle file);

}  // namespace plat
