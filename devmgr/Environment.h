// Environment variables as the device manager reads them.
#pragma once

#include <cstddef>
#include <string>

// The variable's value cut to `limit` characters; empty when it is not set.
std::string EnvironmentValue(const char* name, std::size_t limit = 260);
