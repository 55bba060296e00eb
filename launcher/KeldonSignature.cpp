/*
 * Maps the platform trust verifier's results to QelHwStatus codes and builds the launcher's checks
 * on them. CheckProgramSignature needs a valid signature whose signer name contains
 * kKeldonMakerName. CheckProgramClosedToOthers needs that no other account can change the open
 * program file. Each check takes the path and the open handle and passes them on to the platform.
 */
#include "launcher/KeldonSignature.h"

#include "launcher/KeldonPaths.h"
#include "platform/win/loader/program_file.h"
#include "platform/win/machine/errors.h"
#include "platform/win/trust/signatures.h"
#include "qellib/QelLog.h"

namespace {

constexpr std::size_t kMaxSignerName = 256;

// Reads the last error the verifier left, so it must run right after verify_file_trust, with no
// call in between.
QelHwStatus StatusOfMissingSignature() {
  switch (plat::last_error()) {
    case plat::kTrustSubjectFormUnknown:
      return QELHW_ERROR_TRUST_E_SUBJECT_FORM_UNKNOWN;
    case plat::kTrustProviderUnknown:
      return QELHW_ERROR_TRUST_E_PROVIDER_UNKNOWN;
    default:
      return QELHW_ERROR_TRUST_E_NOSIGNATURE;
  }
}

}  // namespace

QelHwStatus VerifyFileSignature(const char* path, plat::Handle file) {
  // The path's existence is checked only when no handle is given.
  if (file == plat::kNullHandle && (path == nullptr || !KeldonFileExists(path))) return QELHW_ERROR_FILE_INVALID;
  switch (plat::verify_file_trust({path, file, plat::RevocationCheck::kWholeChain})) {
    case plat::kTrustValid:
      return QELHW_OK;
    case plat::kTrustSubjectNotTrusted:
      return QELHW_ERROR_TRUST_E_SUBJECT_NOT_TRUSTED;
    case plat::kTrustNoSignature:
      return StatusOfMissingSignature();
    case plat::kTrustExplicitDistrust:
      return QELHW_ERROR_TRUST_E_EXPLICIT_DISTRUST;
    // Any other verifier result, known or not, maps to -13003.
    default:
      return QELHW_ERROR_CRYPT_E_SECURITY_SETTINGS;
  }
}

QelHwStatus GetSignerName(const char* path, plat::Handle file, std::string* name) {
  if (name == nullptr) return QELHW_ERROR_NULL_PTR;
  name->clear();
  std::string signer;
  // An unreadable or empty name gives -13004, with *name left cleared.
  if (plat::read_file_signer_name(path, file, &signer) != plat::kTrustValid || signer.empty())
    return QELHW_ERROR_TRUST_E_NO_SIGNER_CERT;
  *name = signer.substr(0, kMaxSignerName);
  return QELHW_OK;
}

QelHwStatus CheckProgramSignature(const char* path, plat::Handle file) {
  if (const QelHwStatus status = VerifyFileSignature(path, file); status != QELHW_OK) return status;
  std::string signer;
  // Case-sensitive substring match: a name holding Brenk anywhere passes. A failure to read the
  // name also answers -13009.
  if (GetSignerName(path, file, &signer) != QELHW_OK || signer.find(kKeldonMakerName) == std::string::npos)
    return QELHW_ERROR_TRUST_E_SUBJECT_FORM_UNKNOWN;
  return QELHW_OK;
}

const char kKeldonOpenToOthersFormat[] =
    "Keldon: '%s' may be changed by other accounts than the administrators (the file, a file beside it "
    "or a folder above it); not started.";

QelHwStatus CheckProgramClosedToOthers(const char* path, plat::Handle file) {
  // Only the open handle is judged; the path serves just the log line.
  if (plat::program_file_closed_to_others(file)) return QELHW_OK;
  LogPutLog(kQelLogError, __FILE__, __LINE__, kKeldonOpenToOthersFormat, path);
  return QELHW_ERROR_CRYPT_E_SECURITY_SETTINGS;
}
