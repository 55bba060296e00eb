// Numbered strings of a module (string_table_record.h), read by the module's
// handle and the string's id.
#pragma once

#include <cstdint>

#include "platform/win/loader/library.h"

namespace plat {

// Copies string `id` of the module (null: the program) into the buffer, cut
// to size - 1 characters and ended by a NUL, and answers its length in the
// buffer. 0 when there is none: kErrorResourceNameNotFound (no such id),
// kErrorResourceDataNotFound (the module carries no strings),
// kErrorInvalidHandle (no such module), kErrorInvalidParameter (no buffer).
int load_string(ModuleHandle module, std::uint32_t id, char* buffer, int size);

}  // namespace plat
