// The launcher's checks of a program's code signature: it must be valid on
// this machine and made by the maker; and, where it will run with the
// administrators' rights, no other account may change it. A program is named
// by its path and, so that the file checked is the file started, by the open
// file.
#pragma once

#include <string>

#include "driver/user/requests/QelHwStatus.h"
#include "platform/win/objects/objects.h"

// What the signer's name must contain.
inline constexpr const char* kKeldonMakerName = "Brenk";

// 0 for a valid signature (revocation checked along the whole chain); -6006
// for a file that does not exist; -13002 the signer is not trusted; -13000,
// -13008 or -13009 for no signature (by what the verifier found: no
// signature, an unknown provider, a file that is no program); -13001
// explicitly distrusted; -13003 anything else (a changed file, a broken
// chain, a revoked or expired certificate). -13008 never comes: the
// platform's verifier knows no other provider.
QelHwStatus VerifyFileSignature(const char* path, plat::Handle file);

// The simple display name of the signer's certificate (at most 256
// characters); 0, or -13004 with no name.
QelHwStatus GetSignerName(const char* path, plat::Handle file, std::string* name);

// VerifyFileSignature, then the signer must be the maker (-13009 otherwise).
QelHwStatus CheckProgramSignature(const char* path, plat::Handle file);

// -13003, with a log line, for a program that an account other than the
// administrators may change (the file, another file of its folder, where its
// libraries are looked for first, or a folder above it): started with the
// administrators' rights, that account's bytes would run with them. 0 else.
QelHwStatus CheckProgramClosedToOthers(const char* path, plat::Handle file);

// The line logged for such a program, of one "%s": its path.
extern const char kKeldonOpenToOthersFormat[];
