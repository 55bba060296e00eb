// Whole-file storage shared by the registry store and profile files: a reader
// sees either the old or the new contents, never a mix, and read-modify-write
// cycles of several processes (or threads) follow one another. They take
// turns by a lock file beside the file (".<file>.lock"), which only the
// accounts that may write the file may open: another account that may only
// read the file holds off none of its writes, and a writer waits for another
// writer kFileLockWaitMs at most.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace plat {

enum class FileRead { kRead, kMissing, kFailed };

// Reads the whole file into `contents`.
FileRead read_whole_file(const std::string& path, std::string& contents);

// A writer's longest wait for the lock: far more than any write takes.
inline constexpr std::chrono::milliseconds kFileLockWaitMs{10000};

// Holds the file's lock, hands the current contents to `change` (empty for a
// missing file when `create` is set), and when it answers true replaces the
// file with the new contents by rename. Answers 0, or the errno of the step
// that failed: ENOENT when the file is missing and not made, EACCES when the
// caller may not write it, ETIMEDOUT when the lock did not come in time.
int update_file_locked(const std::string& path, bool create,
                       const std::function<bool(std::string& contents)>& change);

}  // namespace plat
