// The module's failures are logged with the source position that found them.
#pragma once

#include <source_location>

#include "source/QelAPI/QelStatus.h"

// Logs a non-zero status (ManReportStatus) and answers it.
QelStatus LutReport(QelStatus status, std::source_location where = std::source_location::current());
