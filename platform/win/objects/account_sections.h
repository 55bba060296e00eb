// Sections of one account's own: shared memory that every process of the
// calling account sees and no other account can open, change or cut short.
// What one account's processes keep for each other alone (each deliverable's
// shared data, the SDK's tables and message pool) lives here, out of the
// shared object table.
//
// Each section is a file in "<machine>/private/<uid>/", a folder of the
// account's own (0700), where the shared object table of an account other
// than the machine's owner and root lies too (object_table.h); "private" itself is sticky and root's, as the
// sections folder is, so that no account removes or replaces another's
// folder. A folder found under an account's name that is not that account's
// own is put aside by root; any other account refuses it (kErrorAccessDenied).
//
// A section starts afresh (zeros, then its initial image) once no living
// process holds a view of it: each view keeps a shared lock on the file,
// which goes with its process however that process ends.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace plat {

// Maps the calling account's section `name` (at most 200 characters), of
// `size` bytes; a section already held must be at least that large
// (kErrorInvalidParameter). `initialise` (when given) runs on a section this
// call starts afresh, before any other process can map it. Null on failure,
// with the last error set.
void* map_account_section(std::string_view name, std::size_t size, std::span<const std::byte> initial_image = {},
                          void (*initialise)(void* view) = nullptr);
// Unmaps a view map_account_section gave; false for any other address.
bool unmap_account_section(void* view);

// The folder of the calling account's sections (made when missing); empty
// when it cannot be had.
std::string account_sections_folder();

}  // namespace plat
