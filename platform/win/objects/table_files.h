// Where each object table lives (object_table.h): the files of the shared and
// the kernel table in the machine directory, made whole before they take
// their names, and a process's private table in its own memory.
#pragma once

#include "platform/win/objects/object_table.h"

namespace plat::object_table {

enum class TableKind { kShared, kKernel, kPrivate, kUnknown };

// What a table of this process is (kUnknown for any other address), and
// whether this process may write it.
TableKind kind_of(const Table& table);
bool is_writable(const Table& table);
// The calling process's private table, made on first use.
Table* private_table();
// Makes a table's lock and header in fresh zeroed memory.
bool initialize_table(Table& table);

}  // namespace plat::object_table
