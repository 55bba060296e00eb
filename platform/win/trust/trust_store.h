// The machine's trust settings for code signatures, in "<machine>/trust/":
//   roots/        the trusted root certificates (PEM files)
//   distrusted/   certificates never trusted, whatever they chain to
//   revocation/   revocation lists (PEM files) of the roots and issuers
//   publishers/   the certificates of trusted publishers
//   policy        a file whose first line "trusted publishers only" makes
//                 the machine refuse every signer not among the publishers
// A machine without the folder gets it at its first check: the build's test
// root and that root's revocation list, nothing distrusted, no publishers and
// no such policy. Every file is read with bounds (count, size, certificates
// per file); what does not parse is passed over.
#pragma once

#include "platform/win/trust/crypto_objects.h"

namespace plat::trust_store {

using crypto::Certificates;
using crypto::Store;

struct TrustSettings {
  Store roots;  // with the revocation lists
  Certificates distrusted;
  Certificates publishers;
  bool publishers_only = false;
};

// False when the machine's settings can be neither read nor made.
bool load(TrustSettings* settings);

// Whether `certificate` is one of `certificates` (the same certificate, byte for byte).
bool contains(const STACK_OF(X509) * certificates, const X509* certificate);

}  // namespace plat::trust_store
