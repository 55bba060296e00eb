// Views of files that every account may write, as the shared object table's
// and the sections open to all are: another account may cut such a file short
// under a view at any moment, and a touch of a page the file lost would end
// the process with SIGBUS. A guarded view that loses pages is instead replaced
// whole by zero pages of the process's own (what the process reads there is
// zeros, what it writes stays its own) and counts as lost from then on, for
// its maker to refuse what it held.
//
// Every deliverable links its own copy of this library, so each copy guards
// its own views with a SIGBUS handler of its own, installed as the copy is
// loaded (after the copies of the modules it needs) and passing every signal
// that none of its views explains to the handler it found: another copy's,
// the sanitizer's, or the default action. A copy unloaded puts back the
// handler it found: where its own is installed, there, else in the handler
// of the copy that passes to its own, so no handler is left passing to code
// that is gone.
#pragma once

#include <cstddef>

namespace plat {

// Guards a shared mapping of a file; false (kErrorNotEnoughMemory) when this
// copy guards as many views as it can already.
bool guard_file_view(void* address, std::size_t length);
// Forgets the view that starts at `address`: before it is unmapped, or once it
// is lost and left to the process.
void unguard_file_view(const void* address);
// Whether the guarded view that starts at `address` has lost its file.
bool file_view_lost(const void* address);

}  // namespace plat
