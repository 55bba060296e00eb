// The launcher service's pipe messages: any bytes as one message read from
// "\\.\pipe\Keldon", answered as the service answers it to an administrator
// and to another user, with the launch replaced by a recorder. The machine
// holds a small program signed by the maker (C:\Tools\app.exe), one signed by
// another company (C:\Tools\foreign.exe), an unsigned one
// (C:\Tools\plain.exe), the maker's launcher (C:\Tools\Keldon.exe, as its
// version record names it) and the maker's program in a folder every account
// may write (C:\Open\app.exe). Every answer must be 56 bytes of the answer's
// form, and the recorder may only be reached by a whole, well-formed launch
// request of a maker's program that no other account may change, holding that
// file open; for a sender who is no administrator, neither of the launcher
// nor with arguments that maintain the service. However many requests are
// refused, the machine log stays within its bound. The same bytes are also
// the answer a launcher's client reads from a pipe's server of the service's
// account, of its own or of another: taken only from the first two, as a
// status word only when whole.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/KeldonMessages.h"
#include "launcher/KeldonPipeClient.h"
#include "launcher/KeldonRequests.h"
#include "launcher/KeldonSignature.h"
#include "platform/win/machine/paths.h"
#include "platform/win/loader/program_file.h"
#include "platform/support/machine_log.h"
#include "platform/win/loader/version.h"
#include "robustness/fuzz/FuzzSupport.h"
#include "robustness/fuzz/SignedPrograms.h"

namespace {

using fuzz_support::SeedFile;

struct Launched {
  bool called = false;
  std::string path;
  std::string arguments;
  bool makersProgram = false;  // the file held open is signed by the maker
  bool closedToOthers = false;
  bool launcher = false;
};
Launched g_launched;

constexpr std::int32_t kRecordedExitCode = 0x5EC0DED;

std::int32_t RecordLaunch(const char* programPath, plat::Handle programFile, const char* arguments) {
  plat::VersionRecord version{};
  g_launched = {true,
                programPath,
                arguments,
                programFile != plat::kNullHandle && CheckProgramSignature(nullptr, programFile) == QELHW_OK,
                plat::program_file_closed_to_others(programFile),
                plat::read_program_file_version(programFile, &version) &&
                    ::strcasecmp(version.original_file_name, "Keldon.exe") == 0};
  return kRecordedExitCode;
}

constexpr KeldonLaunchRoad kRecorder = {RecordLaunch};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "keldon request fuzzer: %s\n", what);
  std::abort();
}

void PutProgram(const char* windowsPath, const std::vector<std::uint8_t>& bytes, bool openFolder = false) {
  const std::filesystem::path path = plat::native_path(windowsPath);
  std::filesystem::create_directories(path.parent_path());
  if (openFolder) ::chmod(path.parent_path().c_str(), 0777);
  const std::string name = path.filename().string();
  const std::string written = fuzz_support::WriteMachineFile(name, bytes);
  std::filesystem::rename(written, path);
}

template <typename T>
std::vector<std::uint8_t> Prefix(const T& record, std::size_t size) {
  const std::vector<std::uint8_t> bytes = fuzz_support::BytesOf(record);
  return {bytes.begin(), bytes.begin() + static_cast<long>(std::min(size, bytes.size()))};
}

KeldonServiceRequest Request(const char* path, const char* arguments) {
  KeldonServiceRequest request{};
  request.header = {sizeof(KeldonMessageHeader), kKeldonMessageLaunch, 0, 0x1122334455667788ull, sizeof request,
                    kKeldonAnswerPayloadSize};
  request.recordSize = sizeof request;
  std::strncpy(request.programPath, path, sizeof request.programPath - 1);
  std::strncpy(request.arguments, arguments, sizeof request.arguments - 1);
  return request;
}

std::vector<SeedFile> Seeds() {
  KeldonMessageHeader stop{sizeof stop, kKeldonMessageStop, 0, 7, sizeof stop, kKeldonAnswerPayloadSize};
  KeldonMessageHeader other = stop;
  other.messageType = 3;
  other.answerPayloadSize = 0xFFFFFFFF;
  const KeldonServiceRequest app = Request("C:\\Tools\\app.exe", "-x \"a b\"");
  return {{"stop", fuzz_support::BytesOf(stop)},
          {"other-type", fuzz_support::BytesOf(other)},
          {"launch-maker", fuzz_support::BytesOf(app)},
          {"launch-foreign", fuzz_support::BytesOf(Request("C:\\Tools\\foreign.exe", ""))},
          {"launch-unsigned", fuzz_support::BytesOf(Request("C:\\Tools\\plain.exe", "y"))},
          {"launch-missing", fuzz_support::BytesOf(Request("C:\\Tools\\missing.exe", ""))},
          {"launch-short", Prefix(app, 300)},
          {"launch-launcher", fuzz_support::BytesOf(Request("C:\\Tools\\Keldon.exe", "-qelmaint -u"))},
          {"launch-maintenance", fuzz_support::BytesOf(Request("C:\\Tools\\app.exe", "x -QelMaint -i"))},
          {"launch-open-folder", fuzz_support::BytesOf(Request("C:\\Open\\app.exe", ""))}};
}

// What the recorder may see: the request was whole and well formed, the
// program is the maker's, held open, closed to other accounts and, for a
// sender who is no administrator, neither the launcher nor given arguments
// that maintain the service.
void CheckLaunch(const std::uint8_t* data, std::size_t size, KeldonSender sender) {
  KeldonServiceRequest request{};
  if (size != sizeof request) Fail("a launch from a message that is no whole request");
  std::memcpy(&request, data, sizeof request);
  if (request.header.headerSize != sizeof(KeldonMessageHeader) || request.recordSize != sizeof request)
    Fail("a launch from a request of the wrong sizes");
  if (std::memchr(request.programPath, 0, sizeof request.programPath) == nullptr ||
      std::memchr(request.arguments, 0, sizeof request.arguments) == nullptr)
    Fail("a launch from strings without their end");
  if (g_launched.path != request.programPath || g_launched.arguments != request.arguments)
    Fail("a launch of other texts than the request's");
  if (!g_launched.makersProgram) Fail("a launch of a program that is not the maker's");
  if (!g_launched.closedToOthers) Fail("a launch of a program that other accounts may change");
  if (!sender.administrator && (g_launched.launcher || ::strcasestr(request.arguments, "-qelmaint") != nullptr))
    Fail("a launch that maintains the service, asked by no administrator");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::Machine();
  PutProgram("C:\\Tools\\app.exe", fuzz_support::SignedSmallProgram("maker"));
  PutProgram("C:\\Tools\\foreign.exe", fuzz_support::SignedSmallProgram("foreign"));
  PutProgram("C:\\Tools\\plain.exe", fuzz_support::SmallProgram());
  PutProgram("C:\\Tools\\Keldon.exe", fuzz_support::SignedSmallProgram("maker", "Keldon.exe"));
  PutProgram("C:\\Open\\app.exe", fuzz_support::SignedSmallProgram("maker"), true);
  fuzz_support::WriteSeedsIfAsked(Seeds);
  return 0;
}

// One answer to the message, from a sender of the rights given.
void AnswerAs(KeldonSender sender, const std::uint8_t* data, std::size_t size) {
  g_launched = {};
  KeldonServiceAnswer answer{};
  const std::uint32_t length = AnswerServiceMessage(kRecorder, sender, std::span(data, size), &answer);
  KeldonMessageHeader sent{};
  if (size > 0) std::memcpy(&sent, data, std::min(size, sizeof sent));
  if (length != sizeof answer || answer.header.headerSize != sizeof(KeldonMessageHeader) ||
      answer.header.messageType != 0 || answer.header.reserved != 0 || answer.header.context != sent.context ||
      answer.header.answerPayloadSize != kKeldonAnswerPayloadSize)
    Fail("an answer out of its form");
  for (const std::uint8_t byte : answer.payload)
    if (byte != 0) Fail("an answer whose payload is not zeros");
  if (g_launched.called) {
    CheckLaunch(data, size, sender);
    if (answer.header.sizeOrStatus != static_cast<std::uint32_t>(kRecordedExitCode))
      Fail("a launch whose exit code is not the answer's");
  }
}

// The bytes as the answer of a pipe's server of one of three accounts, the
// first byte choosing which, to a client of account 1000.
void TakeAsClient(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint32_t kOwn = 1000;
  constexpr std::uint32_t kAccounts[] = {kKeldonServiceAccount, kOwn, 65534};
  if (size == 0) return;
  const std::uint32_t server = kAccounts[data[0] % 3];
  if (KeldonServiceAccount(server, kOwn) != (server != 65534))
    Fail("a server of another account taken for the service, or the service's refused");
  if (server == 65534) return;
  KeldonMessageHeader header{};
  std::uint32_t exitCode = 0x5A5A5A5A;
  const std::span<const std::uint8_t> answer(data + 1, size - 1);
  const QelHwStatus status = TakeServiceAnswer(answer, &header, &exitCode);
  if (answer.size() < sizeof header) {
    if (status == QELHW_OK || exitCode != 0x5A5A5A5A) Fail("an answer shorter than its header taken");
    return;
  }
  std::uint32_t word = 0;
  std::memcpy(&word, answer.data() + offsetof(KeldonMessageHeader, sizeOrStatus), sizeof word);
  if (status != QELHW_OK || exitCode != word) Fail("a whole answer whose status word is not the exit code");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The service reads a message into a buffer of this size.
  if (size > kKeldonPipeBufferSize) return 0;
  AnswerAs(KeldonSender{true, 0}, data, size);
  AnswerAs(KeldonSender{false, 65534}, data, size);
  if (plat::support::machine_log_bytes() > 2 * plat::support::kMachineLogSize + 64 * 1024)
    Fail("a machine log past its bound");
  TakeAsClient(data, size);
  return 0;
}
