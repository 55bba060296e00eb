// Environment variables as the device manager reads them, and the folder of
// the driver directory (the one a module's variable names) the program works in.
#pragma once

#include <cstddef>
#include <string>

// The variable's value cut to `limit` characters; empty when it is not set.
std::string EnvironmentValue(const char* name, std::size_t limit = 260);

// "<driver directory>\bin": the program's folder, where its configuration
// files, its settings file and its reports lie. The folder is one, whatever
// the case it is spelled with on the disk.
std::string ProgramFolder(const std::string& driverDirectory);
// Makes the folder that `file` goes into when it is missing and the folder
// above it exists: a fresh installation leaves no program folder in the
// driver directory, and a driver directory that is not there is never made.
void MakeFolderOf(const std::string& file);
