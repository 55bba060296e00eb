// The process slots of the shared table and the processes that hold them.
// Every operation here runs under the library's named mutex (YatSharedData.h),
// which Yat_ReclaimDeadHoldersNow takes itself.
#pragma once

#include <cstdint>

#include "driver/user/requests/QelHwStatus.h"

// Takes the lowest free slot for this process and records who holds it;
// QELHW_ERROR_PROCESS_NOT_REGISTERED when all 32 are held.
QelHwStatus Yat_TakeProcessSlot();

// Gives back this process's slot with what it still holds under it: its DMA
// owner words and ROI lists.
void Yat_GiveBackProcessSlot();

// Gives back every slot whose holder ended without closing the library: its
// DMA owner words, ROI lists, its share of the load count and the slot
// itself, each with a log line. With no holder left the load count is 0.
// Answers the number of slots given back.
std::uint32_t Yat_ReclaimDeadHolders();

// For a request that found nothing free, outside the mutex: when a slot's
// holder has ended, takes the library's mutex and gives back
// what every dead holder left, as above. True when a slot was given back, so
// the request may look again; false at once when every holder lives.
bool Yat_ReclaimDeadHoldersNow();
