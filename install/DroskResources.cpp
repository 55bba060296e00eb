/*
 * Defines the template of the stop-progress dialog and its one static text control, whose text
 * StartWaiting replaces with the service's name.
 */
#include "install/DroskResources.h"

namespace {

constexpr plat::DialogControl kStopDialogControls[] = {
    {kStopDialogText, "STATIC", "Stopping Service ....", 25, 25, 166, 8},
};

}  // namespace

const plat::DialogTemplate kStopDialog = {
    kStopDialogResource, "Service Manager", "MS Sans Serif", 8, 221, 58, kStopDialogControls,
};
