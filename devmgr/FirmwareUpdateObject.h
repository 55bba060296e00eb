// What the start-up sequence asks of the firmware update page: whether an
// update is required, and the start-up dialog's rows. The main dialog makes
// the page when its first module has a board with flash; this build has no
// firmware update page yet, so the main dialog holds none.
#pragma once

#include <cstdint>

#include "devmgr/UserInterface.h"

class FirmwareUpdateObject {
 public:
  virtual ~FirmwareUpdateObject() = default;
  // The update decision, asked once at start-up with 0.
  virtual bool IsUpdateRequired(std::uint32_t mode) = 0;
  // Row `index` of the start-up dialog; false past the last.
  virtual bool GetStartupInfo(std::uint32_t index, STARTUP_DLG_INFO* row) = 0;
};
