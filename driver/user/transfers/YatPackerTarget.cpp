// The packer's view of an acquisition handle.
#include "driver/user/acquisition/FrontEnd.h"
#include "driver/user/transfers/YatPackerArbiter.h"

// acqChannels is set to YAT_MAX_CAMERA_PER_BOARD for every handle, and fpgaFlags comes from the
// board's front-end description.
YatPackerTarget Yat_Packer_TargetOf(const YatAcqHandle* handle) {
  YatPackerTarget target;
  target.tag = handle->type;
  target.camera = handle->camera;
  target.acqChannels = YAT_MAX_CAMERA_PER_BOARD;
  target.fpgaFlags = YatFeDescriptionFlags(handle->board);
  return target;
}
