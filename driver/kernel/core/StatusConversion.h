// Between the kernel's NT statuses and the board statuses the driver answers.
#pragma once

#include "driver/user/requests/QelHwStatus.h"
#include "platform/win/machine/nt_status.h"

using plat::kStatusAdapterHardwareError;

QelHwStatus NtStatusToHwStatus(plat::NtStatus status);
plat::NtStatus HwStatusToNtStatus(QelHwStatus status);
