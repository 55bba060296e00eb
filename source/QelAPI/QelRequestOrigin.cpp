#include "source/QelAPI/QelRequestOrigin.h"

namespace {

thread_local bool t_fromOtherProcess = false;

}  // namespace

bool QelRequestAddressesAreOurs() { return !t_fromOtherProcess; }

QelRequestOriginScope::QelRequestOriginScope(const QelMessageHeader* request) : previous_(t_fromOtherProcess) {
  t_fromOtherProcess = QelMessageFromOtherProcess(request);
}

QelRequestOriginScope::~QelRequestOriginScope() { t_fromOtherProcess = previous_; }
