/*
 * Checks cheapest first: an empty destination tag fails at once, then server and kind must agree,
 * and only pixel-processor sources also compare record and index.
 */
#include "source/QelXfer/XferPairSame.h"

bool XferPairIsSame(const XferPair& a, const XferPair& b, bool pixelProcessorSource) {
  if (a.destination.tag == 0 || b.destination.tag == 0) return false;
  if (a.destination.server != b.destination.server || a.kind != b.kind) return false;
  if (!pixelProcessorSource) return true;
  return a.destination.record == b.destination.record && a.destinationIndex == b.destinationIndex;
}
