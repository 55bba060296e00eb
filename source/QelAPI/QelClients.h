// The clients of other processes that hold something in this server, and
// the give-back of what a client left once it has ended (killed, or ended
// without closing). What a module makes or opens for a client's request is
// that client's (QelRequestClient() names it; the handle registry records it
// with every record): each module gives back, through its entry of the table
// the instance hands in, what an ended client left, as that client's own
// release would, with its memory, mappings, descriptors and places.
//
// Ended clients are looked for before each request the server is delivered
// (so that the request finds what they left free, at once; the system tells
// which clients ended in one call, whatever their number) and, from a watch
// thread of this process's own, every kQelThreadLookMs while clients are
// known (so that it goes back when no request comes). One give-back runs at
// a time (its turn, taken with the API lock given back and no other lock of
// this process held); a request waits for one under way half a
// communication time-out at most. The instance's close waits for it and ends
// the watch, and forgets the clients once it has its VELISK mutex, before the
// modules end.
#pragma once

#include <array>
#include <cstddef>

#include "platform/win/processes/process.h"
#include "source/QelHost/QelHost.h"

// A module's give-back of what an ended client left, run in the give-back's
// turn with the API lock not held; false when something stays (an operation
// on it still runs, another's transfer holds it), for a later try.
using QelClientGiveBack = bool (*)(const plat::ProcessIdentity& client);
inline constexpr std::size_t kQelClientGiveBacks = 8;
using QelClientGiveBacks = std::array<QelClientGiveBack, kQelClientGiveBacks>;

// Notes that `client` holds something here now; this process is no client.
void QelClientsNote(const plat::ProcessIdentity& client);

// The instance's open in server mode: the modules' give-backs, in their order.
void QelClientsStart(const QelClientGiveBacks& giveBacks);
// The instance's close, before it takes the VELISK mutex (a give-back under
// way may connect or disconnect a transfer under it) and the modules end: it
// waits for a give-back under way and ends the watch (with the API lock given
// back), then nothing is given back until the next start. True when it was
// giving back.
bool QelClientsEnd();
// The close goes on (its VELISK mutex is had): the clients are forgotten, the
// modules' ends release what they held.
void QelClientsForget();
// A close that did not happen after all (its VELISK mutex was not had):
// ended clients, still known, are given back again, as before QelClientsEnd.
void QelClientsResume();

// Gives back what every ended client left, the client of `request` aside
// (the request about to be served, null for none: its client waits for the
// answer); the API lock, when held, is given back meanwhile. False when it
// could not be had back: the caller then touches nothing it guards.
bool QelClientsGiveBackEnded(const QelMessageHeader* request);
