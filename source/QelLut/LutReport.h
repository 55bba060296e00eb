// The module's failures are logged with the source position that found them.
#pragma once

#include <cstdint>

#include "source/QelAPI/QelStatus.h"

// Logs a non-zero status (ManReportStatus) with the caller's file and line
// and answers it. The position comes from the compilers' builtins, which the
// clang of the fuzzers' build offers where its std::source_location does not.
QelStatus LutReport(QelStatus status, const char* file = __builtin_FILE(), std::int32_t line = __builtin_LINE());
