// The library's resources: the stop-progress dialog.
#pragma once

#include "platform/win/dialogs/dialogs.h"

inline constexpr std::uint32_t kStopDialogResource = 101;
inline constexpr int kStopDialogText = 1000;

// Caption "Service Manager", "MS Sans Serif" 8, 221 x 58 dialog units, one
// static text (control kStopDialogText) that reads "Stopping Service ...."
// until the procedure names the service.
extern const plat::DialogTemplate kStopDialog;
