// What a fresh machine trusts: the build's test root certificate and its
// revocation list (PEM), taken from platform/signing/test-material at build time.
#pragma once

namespace plat::trust_store {

extern const char kPreinstalledRoot[];
extern const char kPreinstalledRevocation[];

}  // namespace plat::trust_store
