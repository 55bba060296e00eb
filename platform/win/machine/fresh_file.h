// New files beside others, for a writer that fills one and then renames it
// into the other's place: in a folder another account may write, that account
// must not choose what the writer writes into (a link to a file of the
// writer's, a FIFO that holds the write for ever).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace plat {

// Makes `<path>.<tag>-<random>` anew (O_CREAT | O_EXCL | O_NOFOLLOW |
// O_NONBLOCK): never an existing file, nor what a link there names, and
// under a name no other account can guess before it is there; a name taken
// meanwhile is drawn again. The descriptor, open to write, with the name in
// `made`; -1 with errno when no file could be made.
int create_fresh_beside(const std::string& path, const char* tag, mode_t mode, std::string* made);

// Replaces the file at `path` (whatever has that name) with one that holds
// `contents`, at once: written into a fresh file beside it, then renamed
// into its place. 0, or the errno of the step that failed (nothing is left
// beside it then).
int replace_file_contents(const std::string& path, mode_t mode, std::string_view contents);

}  // namespace plat
