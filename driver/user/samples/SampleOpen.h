// What the samples say of the board library's statuses: each by its name, and
// when the library does not open, in words, what is missing on this machine.
#pragma once

#include <cstdio>

#include "driver/user/library/Pardow.h"
#include "driver/user/requests/QelHwStatus.h"

namespace pardow_sample {

// The library's name of a status; the library's table has none for the
// status that stands for any request the driver refused.
inline const char* StatusName(QelHwStatus status) {
  if (status == QELHW_ERROR_DRIVER_STATUS) return "QELHW_ERROR_DRIVER_STATUS: a driver request was refused";
  return QelHw_GetErrorName(status);
}

inline const char* WhatIsMissing(QelHwStatus status) {
  switch (status) {
    case QELHW_ERROR_ACQUIRE_MUTEX:
      return "the library's named mutex could not be taken: PLAT_MACHINE must name the machine directory";
    case QELHW_ERROR_NO_BOARD_FOUND:
      return "no kernel host answers on this machine, or it runs no board: start kernel-host first";
    case QELHW_ERROR_RESOURCE_MISSING:
      return "YATFOLVA4XDIR must name the driver folder that holds Yat_Tramond-CL_RZ6_Config.ini";
    case QELHW_ERROR_INCOMPATIBLE_VERSION:
      return "the kernel driver's ABI version is not the library's";
    case QELHW_ERROR_PROCESS_NOT_REGISTERED:
      return "all 32 process slots of the board library are held";
    case QELHW_ERROR_SYSTEM_RESOURCE:
      return "the library's shared section cannot be mapped";
    case QELHW_ERROR_DRIVER_STATUS:
      return "the driver refused this process's message client (it serves 16 processes)";
    default:
      return "the machine log (qel.log in the machine directory) says why";
  }
}

// Prints why QelHw_Open failed, in one line, for a person who runs the sample.
inline void ReportOpenFailure(const char* program, QelHwStatus status) {
  std::fprintf(stderr, "%s: the board library did not open: %s (%d): %s\n", program, StatusName(status),
               status, WhatIsMissing(status));
}

}  // namespace pardow_sample
