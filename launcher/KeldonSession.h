// Starting a program in the console user's session with administrator
// rights: as the session's logon process's token.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/objects/objects.h"

// Longest command line the program is started with.
inline constexpr std::size_t kKeldonMaxCommandLine = 1284;

// Starts the program (held open as `programFile`, named by `programPath`)
// with its arguments in the active console session, as a duplicate of that
// session's "winlogon.exe" token with the debug privilege enabled, on
// "winsta0\default", and waits for it. Answers its exit code; -1 when no
// program ran or its exit code could not be read, and when it ended with 0
// after a system error was recorded on the way (the token did not hold the
// debug privilege, or the environment block could not be made).
std::int32_t LaunchInUserSession(const char* programPath, plat::Handle programFile, const char* arguments);
