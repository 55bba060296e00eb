// Whether two pairs of one source name the same destination, the rule by
// which a new pair finds its destination group.
#pragma once

#include "source/QelXfer/XferRecords.h"

// The same destination server word and the same destination kind (a chain
// of buffers of one server is one destination; the server word alone does
// not tell a host buffer made through a board's server from an on-board
// buffer of that server, the kind the back end gave the pair does); behind
// a pixel-processor source also the same destination record and port (the
// destination index). A destination whose tag is 0 names nothing and is
// never the same.
bool XferPairIsSame(const XferPair& a, const XferPair& b, bool pixelProcessorSource);
