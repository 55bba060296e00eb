/*
 * Checks the emulated machine's file-signature verifier and signer-name reader against copies of
 * signed test programs placed on its C drive. Each test starts a fresh ScopedMachine and copies
 * programs there with copy_program. It then alters them by flipping content bytes, re-signing with
 * the signing tool or editing the signature record, and compares verify_file_trust results and the
 * last error with what it expects. The first verification on a fresh machine makes its trust
 * folders, so each test that changes trust/roots, trust/distrusted, trust/publishers or
 * trust/policy does so only after one call to verify. Files are checked by path or through a
 * handle from open_program_file.
 */
#include "platform/win/trust/signatures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/machine/errors.h"
#include "platform/win/loader/program_file.h"

namespace plat {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::read_file;
using testing::sibling_program;
using testing::write_file;

// Folder of test certificates and keys supplied by the build; sign expects each signer there as
// <signer>.pem and <signer>.key, and the tests copy single .pem files from it into the machine's
// trust folders.
const std::string kMaterial = QEL_SIGNING_MATERIAL;

// A copy of one of the build's programs in the machine's Windows drive.
std::string copy_program(const testing::ScopedMachine& machine, const std::string& program, const std::string& as) {
  // machine.path maps a machine-relative path to a real one, so drives/c/tools/x is the file the
  // tests also reach as C:\Tools\x.
  const std::string path = machine.path("drives/c/tools/" + as);
  // The tools folder is made before the first copy into it; overwrite_existing lets a name be
  // copied to again.
  fs::create_directories(fs::path(path).parent_path());
  fs::copy_file(sibling_program(program), path, fs::copy_options::overwrite_existing);
  return path;
}

// Signs a file anew with one of the test certificates, as the build does.
int sign(const std::string& path, const std::string& signer) {
  // Runs the build's signing tool on the file with the signer's certificate and key; its exit
  // status is 0 when it signed and 1 for a program without room for a signature, as the last test
  // expects.
  ChildProcess signing("qel-sign", {path, kMaterial + "/" + signer + ".pem", kMaterial + "/" + signer + ".key"});
  return signing.wait();
}

// Changes one letter of what the program prints.
void flip_byte(const std::string& path) {
  std::string bytes = read_file(path);
  // Toggling bit 0x20 of the first letter turns "started" into "Started", so the program stays
  // well formed but its signed content no longer matches the signature's digest; the assert stops
  // the test if the text is missing.
  const std::size_t text = bytes.find("started %s");
  ASSERT_NE(text, std::string::npos);
  bytes[text] ^= 0x20;
  write_file(path, bytes);
}

// Verifies by path alone, with no handle; the whole chain is checked for revocation unless a
// caller asks for less.
std::uint32_t verify(const std::string& path, RevocationCheck revocation = RevocationCheck::kWholeChain) {
  return verify_file_trust(FileTrustRequest{path.c_str(), kNullHandle, revocation});
}

std::string signer_name(const std::string& path) {
  std::string name;
  return read_file_signer_name(path.c_str(), kNullHandle, &name) == kTrustValid ? name : "<none: " + name + ">";
}

TEST(SignatureTest, TheVerifierAnswersOnATableOfFiles) {
  testing::ScopedMachine machine;
  const std::string maker = copy_program(machine, "TestSigned.EXE", "maker.exe");
  const std::string foreign = copy_program(machine, "TestForeign.EXE", "foreign.exe");
  const std::string library = copy_program(machine, "TestMod.DLL", "library.dll");
  // Content changed but signature untouched, which the table expects as kTrustBadDigest.
  const std::string tampered = copy_program(machine, "TestSigned.EXE", "tampered.exe");
  flip_byte(tampered);
  // The signature's own bytes changed: its signature value (at its end), a
  // certificate it carries (the signer's validity), or the whole of it.
  const std::string unsigned_deliverable = copy_program(machine, "TestSigned.EXE", "unsigned.exe");
  const std::string bad_signature = machine.path("drives/c/tools/bad-signature.exe");
  const std::string bad_certificate = machine.path("drives/c/tools/bad-certificate.exe");
  std::string bytes = read_file(unsigned_deliverable);
  // The test reads the signature record from its QELSIG01 marker: a little-endian 16-bit length
  // sits at bytes 8 and 9, and the record is taken to end 16 + length bytes after the marker;
  // bytes 0x10, 0x02 give length 0x0210 = 528 and an end 544 bytes on.
  const std::size_t record = bytes.find("QELSIG01");
  ASSERT_NE(record, std::string::npos);
  const std::size_t length = static_cast<unsigned char>(bytes[record + 8]) | static_cast<unsigned char>(bytes[record + 9]) << 8;
  const std::size_t validity = bytes.find("200101000000Z", record);
  // The certificate's validity start must lie inside that record, or the edit below would not
  // touch the signature at all.
  ASSERT_LT(validity, record + 16 + length);
  // Flips one bit five bytes before the record's end, inside the signature value; the same XOR
  // below restores it, so bad_certificate differs from the original only in its validity field.
  bytes[record + 16 + length - 5] ^= 0x01;
  write_file(bad_signature, bytes);
  bytes[record + 16 + length - 5] ^= 0x01;
  // Changing a signed certificate field breaks that certificate's own signature, which the table
  // expects as kTrustCertificateSignature.
  bytes[validity] = '1';  // valid from 2010 on
  write_file(bad_certificate, bytes);
  // Zeroes 8192 bytes from the marker, removing the record so the file reads as never signed.
  std::fill(bytes.begin() + static_cast<long>(record), bytes.begin() + static_cast<long>(record) + 8192, '\0');
  write_file(unsigned_deliverable, bytes);
  // A program built without a signature record; the last test also uses it as one the signing tool
  // refuses.
  const std::string plain_program = copy_program(machine, "plat-helper-pipes", "plain.exe");
  const std::string text = machine.path("drives/c/tools/readme.txt");
  write_file(text, "not a program");
  std::vector<std::string> by_signer;
  // Re-signs copies with the distrusted, stray-chain, revoked and expired test signers; the table
  // indexes by_signer in this list's order.
  for (const char* signer : {"distrusted", "stray", "revoked", "expired"}) {
    by_signer.push_back(copy_program(machine, "TestSigned.EXE", std::string(signer) + ".exe"));
    ASSERT_EQ(sign(by_signer.back(), signer), 0);
  }
  ASSERT_EQ(verify(maker), kTrustValid);  // the fresh machine's trust settings are made
  // Distrust goes in only now, after the first verification has made the trust folders.
  fs::copy_file(kMaterial + "/distrusted.pem", machine.path("trust/distrusted/distrusted.pem"));

  struct Row {
    std::string path;
    std::uint32_t result;
    std::uint32_t error;  // the last error
    std::string signer;
  };
  // Signature faults report the same code as result and last error, while the text file and the
  // missing file report why no signature was found. The Windows-form maker path differs only in
  // case and still reaches the same file.
  const std::vector<Row> table = {
      {maker, kTrustValid, kErrorSuccess, "Marvanti Brenk (test signing)"},
      {"C:\\TOOLS\\Maker.exe", kTrustValid, kErrorSuccess, "Marvanti Brenk (test signing)"},
      {library, kTrustValid, kErrorSuccess, "Marvanti Brenk (test signing)"},
      {foreign, kTrustValid, kErrorSuccess, "Ostvale Instruments (test signing)"},
      {unsigned_deliverable, kTrustNoSignature, kTrustNoSignature, "<none: >"},
      {plain_program, kTrustNoSignature, kTrustNoSignature, "<none: >"},
      {text, kTrustNoSignature, kTrustSubjectFormUnknown, "<none: >"},
      {machine.path("drives/c/tools/missing.exe"), kTrustNoSignature, kErrorFileNotFound, "<none: >"},
      {tampered, kTrustBadDigest, kTrustBadDigest, "Marvanti Brenk (test signing)"},
      {bad_signature, kTrustBadDigest, kTrustBadDigest, "Marvanti Brenk (test signing)"},
      {bad_certificate, kTrustCertificateSignature, kTrustCertificateSignature, "Marvanti Brenk (test signing)"},
      {by_signer[0], kTrustExplicitDistrust, kTrustExplicitDistrust, "Marvanti Brenk (distrusted test signer)"},
      {by_signer[1], kTrustUntrustedRoot, kTrustUntrustedRoot, "Marvanti Brenk (stray chain test signer)"},
      {by_signer[2], kTrustCertificateRevoked, kTrustCertificateRevoked, "Marvanti Brenk (revoked test signer)"},
      {by_signer[3], kTrustCertificateExpired, kTrustCertificateExpired, "Marvanti Brenk (expired test signer)"},
  };
  for (const Row& row : table) {
    // Preset so the last error checked must be set by this verification, success included, and not
    // left over from an earlier row.
    set_last_error(0x1234);
    EXPECT_EQ(verify(row.path), row.result) << row.path;
    EXPECT_EQ(last_error(), row.error) << row.path;
    if (!row.signer.empty()) {
      EXPECT_EQ(signer_name(row.path), row.signer) << row.path;
    }
  }
  // Without the revocation check the revoked signer passes.
  EXPECT_EQ(verify(by_signer[2], RevocationCheck::kNone), kTrustValid);
}

TEST(SignatureTest, AFreshMachineTrustsTheTestRootAndItsSettingsDecide) {
  testing::ScopedMachine machine;
  const std::string maker = copy_program(machine, "TestSigned.EXE", "maker.exe");
  const std::string foreign = copy_program(machine, "TestForeign.EXE", "foreign.exe");
  // The first verification installs the test root and its revocation list in the machine's trust
  // folders.
  ASSERT_EQ(verify(maker), kTrustValid);
  EXPECT_TRUE(fs::exists(machine.path("trust/roots/test-root.pem")));
  EXPECT_TRUE(fs::exists(machine.path("trust/revocation/test-root.crl")));

  // A policy of trusted publishers only refuses every other signer.
  write_file(machine.path("trust/policy"), "trusted publishers only\n");
  // With the policy file present, only signers whose certificates sit in trust/publishers pass;
  // the other company's program fails with kTrustSubjectNotTrusted as result and last error, and
  // removing the file lifts the policy.
  fs::copy_file(kMaterial + "/maker.pem", machine.path("trust/publishers/maker.pem"));
  EXPECT_EQ(verify(maker), kTrustValid);
  EXPECT_EQ(verify(foreign), kTrustSubjectNotTrusted);
  EXPECT_EQ(last_error(), kTrustSubjectNotTrusted);
  fs::remove(machine.path("trust/policy"));

  // Distrust of the root reaches everything under it.
  fs::copy_file(kMaterial + "/test-root.pem", machine.path("trust/distrusted/root.pem"));
  // Distrusting the shared test root refuses a program signed by the other company under it.
  EXPECT_EQ(verify(foreign), kTrustExplicitDistrust);
  fs::remove(machine.path("trust/distrusted/root.pem"));

  // Without the root nothing chains to a trusted one; a stray root trusted does.
  fs::remove(machine.path("trust/roots/test-root.pem"));
  // With the root gone the maker's chain ends at kTrustUntrustedRoot; a program re-signed by the
  // stray signer passes once its own root is copied into trust/roots.
  EXPECT_EQ(verify(maker), kTrustUntrustedRoot);
  const std::string stray = copy_program(machine, "TestSigned.EXE", "stray.exe");
  ASSERT_EQ(sign(stray, "stray"), 0);
  fs::copy_file(kMaterial + "/stray-root.pem", machine.path("trust/roots/stray-root.pem"));
  EXPECT_EQ(verify(stray), kTrustValid);
  // Files in the store that are no certificates are passed over.
  write_file(machine.path("trust/roots/garbage.pem"), "-----BEGIN CERTIFICATE-----\nnonsense\n");
  // An unparseable .pem in the roots folder leaves the result unchanged.
  EXPECT_EQ(verify(stray), kTrustValid);
}

TEST(SignatureTest, AnOpenFileIsTheOneCheckedWhateverItsPathNamesLater) {
  testing::ScopedMachine machine;
  const std::string path = copy_program(machine, "TestSigned.EXE", "app.exe");
  // Opens the program through a Windows path that differs from its file only in case; the last
  // error explains a failure.
  const Handle file = open_program_file("C:\\Tools\\APP.exe");
  ASSERT_NE(file, kNullHandle) << last_error();
  // Another file takes the path: the open one is still the one checked.
  const std::string impostor = copy_program(machine, "TestSigned.EXE", "impostor.exe");
  flip_byte(impostor);
  // Once the tampered copy is renamed over the path, checking by path finds its bad digest, while
  // the handle still refers to the file opened before, which passes.
  fs::rename(impostor, path);
  EXPECT_EQ(verify(path), kTrustBadDigest);
  EXPECT_EQ(verify_file_trust(FileTrustRequest{nullptr, file, RevocationCheck::kWholeChain}), kTrustValid);
  std::string name;
  EXPECT_EQ(read_file_signer_name(nullptr, file, &name), kTrustValid);
  EXPECT_EQ(name, "Marvanti Brenk (test signing)");
  EXPECT_TRUE(close_handle(file));
  // Once closed, the handle gives kTrustNoSignature with kErrorInvalidHandle.
  EXPECT_EQ(verify_file_trust(FileTrustRequest{nullptr, file, RevocationCheck::kWholeChain}), kTrustNoSignature);
  EXPECT_EQ(last_error(), kErrorInvalidHandle);
  // An empty path, a folder and a missing file each open nothing.
  for (const char* bad : {"", "C:\\tools", "C:\\tools\\nothing.exe"}) {
    EXPECT_EQ(open_program_file(bad), kNullHandle) << bad;
  }
  EXPECT_EQ(open_program_file(nullptr), kNullHandle);
  // A null path is refused with kErrorInvalidParameter.
  EXPECT_EQ(last_error(), kErrorInvalidParameter);
}

TEST(SignatureTest, TheSigningStepSignsAnewAndRefusesFilesWithoutRoom) {
  testing::ScopedMachine machine;
  const std::string path = copy_program(machine, "TestSigned.EXE", "resigned.exe");
  // Signing an already signed program replaces its signer, and the result verifies under the other
  // company's name.
  ASSERT_EQ(sign(path, "foreign"), 0);
  EXPECT_EQ(verify(path), kTrustValid);
  EXPECT_EQ(signer_name(path), "Ostvale Instruments (test signing)");
  const std::string plain = copy_program(machine, "plat-helper-pipes", "plain.exe");
  // A program without room for a signature makes the tool exit with 1 and is left unsigned.
  EXPECT_EQ(sign(plain, "maker"), 1);
  EXPECT_EQ(verify(plain), kTrustNoSignature);
}

}  // namespace
}  // namespace plat
