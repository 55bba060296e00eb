// Launcher mode with real processes: the service road into the console
// session, the user-mode road, and programs that are refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/KeldonSignature.h"
#include "launcher/tests/keldon_machine.h"
#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/accounts/privileges.h"
#include "platform/win/accounts/sessions.h"
#include "platform/win/accounts/tokens.h"

namespace {

using keldon_test::Code;
using keldon_test::KeldonMachine;
using keldon_test::kAppExitCode;
using keldon_test::ServiceReport;

std::uint32_t OwnSession() {
  plat::Handle token = plat::kNullHandle;
  std::uint32_t session = 0xFFFFFFFF;
  if (plat::open_process_token(plat::kCurrentProcessPseudoHandle, plat::kTokenQuery, &token)) {
    plat::token_session_id(token, &session);
    plat::close_handle(token);
  }
  return session;
}

// The exit code checked first is the test program's own constant, which comes back through the
// service and the launcher unchanged; the log must show it in lowercase hex and must not contain
// the user-mode line, so the launch did not fall back to running the program in the caller's
// context.
TEST(KeldonLaunch, AnAdministratorsProgramIsStartedByTheServiceInTheConsoleSession) {
  KeldonMachine keldon;
  ASSERT_TRUE(keldon.InstallService());
  // The path follows "-f" directly in quotes, with no blank between them, and "-a \"a b\"" reaches
  // the program as one argument; the report therefore holds the single line "arg a b".
  EXPECT_EQ(keldon.RunKeldon(std::string("-qellaunch -f\"") + keldon_test::kApp + "\" -a \"a b\""), kAppExitCode);
  // TakeReports empties the report folder, so the comparison after the second launch sees only
  // that launch's report.
  EXPECT_EQ(keldon.TakeReports(), std::vector<std::string>{ServiceReport("arg a b\n")});
  const std::string log = keldon.Log();
  EXPECT_NE(log.find("Keldon: App Exit Code = 0x2badc0de"), std::string::npos) << log;
  EXPECT_EQ(log.find("Running Application in user mode"), std::string::npos) << log;
  // A relative name found in the caller's current folder is that file for
  // the service too.
  keldon.CopyProgram("KeldonTestApp.exe", "C:\\Tools\\here.exe");
  // The third argument sets the launcher's current folder to C:\Tools; the report still equals
  // ServiceReport, so the service started the file found there under its relative name.
  EXPECT_EQ(keldon.RunKeldon("-qellaunch -f here.exe -a x", -1, "C:\\Tools"), kAppExitCode);
  EXPECT_EQ(keldon.TakeReports(), std::vector<std::string>{ServiceReport("arg x\n")});
}

// Signs a copy of the maker's test program anew with one of the test
// certificates, as the build signs its programs.
void CopySignedBy(const KeldonMachine& keldon, const std::string& signer, const std::string& windowsPath) {
  // The copy is signed again in place through its native path. The certificate and key are
  // "<signer>.pem" and "<signer>.key" under QEL_SIGNING_MATERIAL. The ASSERT_EQ on the signing
  // tool's result returns only from this helper, and the calling test goes on.
  keldon.CopyProgram("KeldonTestApp.exe", windowsPath);
  const std::string material = QEL_SIGNING_MATERIAL;
  plat::testing::ChildProcess signing(
      "qel-sign", {keldon.Native(windowsPath), material + "/" + signer + ".pem", material + "/" + signer + ".key"});
  ASSERT_EQ(signing.wait(), 0) << signer;
}

TEST(KeldonLaunch, RefusedProgramsShowTheErrorBoxAndStartNothing) {
  namespace fs = std::filesystem;
  KeldonMachine keldon;
  ASSERT_TRUE(keldon.InstallService());
  keldon.CopyProgram("KeldonForeignApp.exe", "C:\\Tools\\foreign.exe");
  keldon.CopyProgram("keldon-helper-app", "C:\\Tools\\unsigned.exe");
  keldon.CopyProgram("KeldonTestApp.exe", "C:\\Tools\\tampered.exe");
  CopySignedBy(keldon, "distrusted", "C:\\Tools\\distrusted.exe");
  CopySignedBy(keldon, "revoked", "C:\\Tools\\revoked.exe");
  plat::testing::write_file(keldon.Native("C:\\Tools\\readme.txt"), "not a program");
  const std::string tampered = keldon.Native("C:\\Tools\\tampered.exe");
  std::string bytes = plat::testing::read_file(tampered);
  // One byte of the text "KELDON_APP_REPORTS" inside the copied program is overwritten, so its
  // contents no longer match the signature it carries; the case table expects -13003 for it.
  const std::size_t text = bytes.find("KELDON_APP_REPORTS");
  ASSERT_NE(text, std::string::npos);
  bytes[text] = 'X';
  plat::testing::write_file(tampered, bytes);
  // The machine's trust settings, made at their first use, distrust one signer.
  ASSERT_EQ(CheckProgramSignature(keldon_test::kApp, plat::kNullHandle), QELHW_OK);
  const std::string material = QEL_SIGNING_MATERIAL;
  fs::copy_file(material + "/distrusted.pem", keldon.machine().path("trust/distrusted/distrusted.pem"));

  struct Case {
    const char* program;
    int status;
    const char* name;
  };
  // Each case runs the launcher with the single argument "x". It then looks for the error box
  // line, in which the program's path is followed by two blanks and then the arguments.
  const auto expectRefused = [&keldon](const Case& c) {
    // Code keeps the bit pattern of the negative status, so, for example, -13009 is compared as
    // 4294954287, which is 2^32 - 13009.
    EXPECT_EQ(keldon.RunKeldon(std::string("-qellaunch -f ") + c.program + " -a x"), Code(c.status)) << c.program;
    const std::string box = std::string("message box \"Keldon ERROR\" [OK]: Error executing application '") +
                            c.program + "  x'. ErrorCode = " + c.name + " -> OK";
    EXPECT_NE(keldon.Log().find(box), std::string::npos) << box << "\n" << keldon.Log();
  };
  // Several causes share a status: an unsigned-form file and a text file both give -13009, and a
  // tampered program and a revoked signer both give -13003.
  const Case cases[] = {
      {"C:\\Tools\\foreign.exe", -13009, "QELHW_ERROR_TRUST_E_SUBJECT_FORM_UNKNOWN"},
      {"C:\\Tools\\readme.txt", -13009, "QELHW_ERROR_TRUST_E_SUBJECT_FORM_UNKNOWN"},
      {"C:\\Tools\\unsigned.exe", -13000, "QELHW_ERROR_TRUST_E_NOSIGNATURE"},
      {"C:\\Tools\\distrusted.exe", -13001, "QELHW_ERROR_TRUST_E_EXPLICIT_DISTRUST"},
      {"C:\\Tools\\tampered.exe", -13003, "QELHW_ERROR_CRYPT_E_SECURITY_SETTINGS"},
      {"C:\\Tools\\revoked.exe", -13003, "QELHW_ERROR_CRYPT_E_SECURITY_SETTINGS"},
      {"C:\\Tools\\missing.exe", -6006, "QELHW_ERROR_FILE_INVALID"},
  };
  // All cases run on one machine and the log only grows, so each search matches its own box line
  // by the program path inside it.
  for (const Case& c : cases) expectRefused(c);
  // A machine that trusts its publishers only: another company's signature
  // is valid but its signer not trusted.
  plat::testing::write_file(keldon.machine().path("trust/policy"), "trusted publishers only\n");
  // With the maker's certificate as the only trusted publisher, the same foreign program now fails
  // with -13002 instead of -13009.
  fs::copy_file(material + "/maker.pem", keldon.machine().path("trust/publishers/maker.pem"));
  expectRefused({"C:\\Tools\\foreign.exe", -13002, "QELHW_ERROR_TRUST_E_SUBJECT_NOT_TRUSTED"});
  // Across every refusal no report was written, so none of the refused files was ever started.
  EXPECT_TRUE(keldon.TakeReports().empty());
}

TEST(KeldonLaunch, AProgramEndingWith0WithoutTheDebugPrivilegeAnswersMinus1) {
  KeldonMachine keldon;
  ASSERT_TRUE(keldon.InstallService());
  const std::string launch = std::string("-qellaunch -f\"") + keldon_test::kApp + "\" -a ";
  // This baseline run, made with the privilege still present, shows that an exit code of 0 passes
  // through unchanged.
  EXPECT_EQ(keldon.RunKeldon(launch + "exit=0"), 0u);
  EXPECT_EQ(keldon.TakeReports(), std::vector<std::string>{ServiceReport("arg exit=0\n")});
  // The console's logon token lacks the debug privilege: the program still
  // runs, once; its 0 becomes -1, any other exit code stays its own.
  ASSERT_TRUE(plat::set_logon_token_lacks(keldon_test::kConsoleSession, plat::kSeDebugPrivilege));
  // The program still ran exactly once, as the single report below shows, yet the launcher answers
  // all ones, which is -1.
  EXPECT_EQ(keldon.RunKeldon(launch + "exit=0"), 0xFFFFFFFFu);
  EXPECT_EQ(keldon.TakeReports(), std::vector<std::string>{ServiceReport("arg exit=0\n")});
  EXPECT_EQ(keldon.RunKeldon(launch + "exit=5"), 5u);
  EXPECT_EQ(keldon.TakeReports(), std::vector<std::string>{ServiceReport("arg exit=5\n")});
  const std::string log = keldon.Log();
  EXPECT_NE(log.find("Keldon: not all privileges were not assigned: 1300"), std::string::npos) << log;
  EXPECT_NE(log.find("Keldon: App ended with 0 after system error 1300; -1 answered."), std::string::npos) << log;
  EXPECT_EQ(log.find("Running Application in user mode"), std::string::npos) << log;
}

TEST(KeldonLaunch, DirectOrNonAdministratorCallersTakeTheUserModeRoad) {
  KeldonMachine keldon;
  ASSERT_TRUE(keldon.InstallService());
  // The user-mode report begins with the launcher's own session followed by a "user " line. If
  // OwnSession could not read its token, the expected prefix names session 4294967295.
  const std::string caller = "session " + std::to_string(OwnSession()) + "\nuser ";
  // "-d" never asks the service; a relative name, also behind "..\", is the
  // program beside the launcher, wherever the caller is.
  for (const char* name : {"KeldonTestApp.exe", "..\\KeldonTestApp.exe"}) {
    // The exit value 0x7FFFFFF1 comes back whole as the launcher's exit code, and both argument
    // lines appear in the report in the order given.
    EXPECT_EQ(keldon.RunKeldon(std::string("-l -d -f ") + name + " -a \"c d\" exit=0x7FFFFFF1"), 0x7FFFFFF1u) << name;
    const std::vector<std::string> reports = keldon.TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    // rfind with position 0 is a prefix test; only the start of the report is fixed, and whatever
    // follows the "user " line is left unchecked.
    EXPECT_EQ(reports[0].rfind("arg c d\narg exit=0x7FFFFFF1\n" + caller, 0), 0u) << reports[0];
  }
  EXPECT_NE(keldon.Log().find("Keldon: Running Application in user mode. (status=0)"), std::string::npos);

  const long other = keldon_test::OtherUserId();
  // GTEST_SKIP ends the test here; the checks above still count.
  if (other < 0) GTEST_SKIP() << "needs root and a second account";
  // Not an administrator: the program runs as the caller, unless "-y" asks
  // for the service.
  EXPECT_EQ(keldon.RunKeldon(std::string("-qellaunch -f ") + "KeldonTestApp.exe -a e", other), kAppExitCode);
  const std::vector<std::string> reports = keldon.TakeReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("uid " + std::to_string(other) + "\n"), std::string::npos) << reports[0];
  EXPECT_EQ(reports[0].find("session 4"), std::string::npos) << reports[0];
  // Adding "-y" sends the same non-administrator launch to the service, and the report then
  // matches the service context exactly.
  EXPECT_EQ(keldon.RunKeldon(std::string("-qellaunch -y -f ") + "KeldonTestApp.exe -a e", other), kAppExitCode);
  EXPECT_EQ(keldon.TakeReports(), std::vector<std::string>{ServiceReport("arg e\n")});
}

}  // namespace
