// A process that uses board management as the device manager does: the
// module "Ormel.VKM" loaded by file name and its QelDevManCtrlInterface
// taken from the export QelDevManCtrlGetInterface. Driven line by line
// (b board, s sub-device, f field, c flash section; texts run to the line's end):
//   table <size>              the export into <size> bytes -> "table <s> <set slots> <zero bytes>"
//   init | close | version    slots 0, 1, 22               -> "<name> <s> [<value>]"
//   reset <n>                 slot 2 (1-based)             -> "reset <s>"
//   info <b> <s> <size>       slot 3                       -> "info <s> <hex>"
//   subs <b> | name <b> <s> <size> | env <size>            -> "<name> <s> <value>" (slots 4, 5, 6)
//   read|default <b> <s> <f> <size>                        -> "<name> <s> <text>" (slots 7, 9)
//   write|validate <b> <s> <f> <text>                      -> "<name> <s>" (slots 8, 13)
//   count <b> <s>             slot 10                      -> "count <s> <n>"
//   show <b> <s> <f> <mode>   slot 11                      -> "show <s> <0|1>"
//   field <b> <s> <f>         slot 12  -> "field <s> <name>|<format>|<bits>|<kind>|<link>|<entries>|<list kind>"
//   list <b> <s> <f>          slot 12, the row's value list   -> "list <s> <value>=<text>|<value>=<text>..."
//   program <b> <s> <c> <options> <file>  slot 14          -> "program <s> <calls> <i/total,...>"
//   programheld ...           as program; its first progress step says "step <i>/<total>" and waits for a line
//   dump <b> <s> <c> <file>   slot 15                      -> "dump <s> <calls> <last i/total>"
//   desc <b> <s> <c> <size>   slot 16  -> "desc <s> <attributes> <id> <name>|<version>|<description, \r as />"
//   state <b> <s> <c>         slot 17                      -> "state <s> <bits>"
//   connect|disconnect <b> <mode>                          -> "<name> <s>" (slots 18, 19)
//   prm <b> <s> <c> <prm> <size> [hex in]   slot 20        -> "prm <s> <hex>"
//   setprm <b> <s> <c> <prm> <hex>          slot 21        -> "setprm <s>"
//   race <b> <rounds>         two threads formatting and parsing fields at once -> "race <wrong answers>"
//   closerace <b> <s> <c> <file>  slot 14 (options 1) on a thread, slot 1 once its first step came
//                                                          -> "closerace <close s> <program s> <steps>"
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/user/tests/helper_support.h"
#include "platform/win/loader/library.h"
#include "source/vkm/QelDevManCtrl.h"

namespace {

QelDevManCtrlInterface g_face{};

std::string Rest(std::istringstream& in) {
  std::string text;
  std::getline(in, text);
  return text.empty() ? text : text.substr(1);
}

std::string Table(std::uint32_t size) {
  plat::ModuleHandle module = plat::load_library("Ormel.VKM");
  auto get = module ? reinterpret_cast<QelDevManCtrlGetInterfaceFn>(
                          plat::get_proc_address(module, kQelDevManCtrlGetInterfaceName))
                    : nullptr;
  if (get == nullptr) return "table nomodule";
  std::vector<std::uint8_t> bytes(size, 0xEE);
  const std::uint32_t status = get(bytes.data(), size);
  std::string slots;
  const std::uint32_t whole = std::min<std::uint32_t>(size, sizeof g_face) / 8;
  for (std::uint32_t i = 0; i < whole; ++i) {
    std::uint64_t entry = 0;
    std::memcpy(&entry, bytes.data() + 8 * i, 8);
    if (entry != 0) slots += (slots.empty() ? "" : ",") + std::to_string(i);
  }
  std::uint32_t zeros = 0;
  for (std::uint32_t i = whole * 8; i < size; ++i) zeros += bytes[i] == 0 ? 1 : 0;
  std::memcpy(&g_face, bytes.data(), std::min<std::size_t>(size, sizeof g_face));
  return "table " + std::to_string(status) + " " + (slots.empty() ? "-" : slots) + " " + std::to_string(zeros);
}

// The progress steps a slot reported; with `hold`, the first one waits for a
// line of input after saying so, so that a test sees the flash mid-way.
struct ProgressLog {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
  bool hold = false;
};

std::string Progress(const ProgressLog& log) {
  std::string text;
  for (const auto& [step, total] : log.steps)
    text += (text.empty() ? "" : ",") + std::to_string(step) + "/" + std::to_string(total);
  return std::to_string(log.steps.size()) + " " + (text.empty() ? "-" : text);
}

void Record(std::uint64_t step, std::uint64_t total, std::uint64_t context) {
  auto* log = reinterpret_cast<ProgressLog*>(context);
  log->steps.emplace_back(step, total);
  if (!log->hold || log->steps.size() != 1) return;
  std::printf("step %llu/%llu\n", static_cast<unsigned long long>(step), static_cast<unsigned long long>(total));
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
}

std::string Text(const char* name, std::uint32_t status, const std::vector<char>& text) {
  return std::string(name) + " " + std::to_string(status) + " " +
         std::string(text.data(), strnlen(text.data(), text.size()));
}

// Two threads read, default, validate and parse fields of board `b` for
// `rounds` rounds each; every answer must be the one a single thread gets.
std::string Race(std::uint32_t b, std::uint32_t rounds) {
  auto read = [b](std::uint32_t field) {
    std::vector<char> text(256);
    const std::uint32_t status = g_face.QelReadEepromValue(b, 0, 0, field, text.data(), 256);
    return std::to_string(status) + text.data();
  };
  auto fallback = [b](std::uint32_t field) {
    std::vector<char> text(256);
    const std::uint32_t status = g_face.QelGetDefaultEepromValue(b, 0, 0, field, text.data(), 256);
    return std::to_string(status) + text.data();
  };
  const std::string serial = read(11), part = read(16), model = fallback(19), partDefault = fallback(16);
  std::atomic<std::uint32_t> wrong{0};
  auto first = [&] {
    for (std::uint32_t i = 0; i < rounds; ++i) {
      if (read(11) != serial || fallback(16) != partDefault) ++wrong;
      if (g_face.QelValidateEepromValue(b, 0, 0, 16, "EP2S60") != 0) ++wrong;
    }
  };
  auto second = [&] {
    for (std::uint32_t i = 0; i < rounds; ++i) {
      if (read(16) != part || fallback(19) != model) ++wrong;
      if (g_face.QelValidateEepromValue(b, 0, 0, 16, "EP2S60Q") != 53) ++wrong;
    }
  };
  std::thread one(first), two(second);
  one.join();
  two.join();
  return "race " + std::to_string(wrong.load());
}

// A programming thread, and a close on this one once the flash is being written.
std::string CloseRace(std::uint32_t b, std::uint32_t s, std::uint32_t c, const std::string& file) {
  struct Steps {
    std::atomic<std::uint32_t> count{0};
    static void Count(std::uint64_t, std::uint64_t, std::uint64_t context) {
      ++reinterpret_cast<Steps*>(context)->count;
    }
  } steps;
  std::uint32_t programmed = ~0u;
  std::atomic<bool> done{false};
  std::thread programmer([&] {
    programmed = g_face.QelWriteFirmware(b, s, c, file.c_str(), 1, Steps::Count, &steps);
    done = true;
  });
  while (steps.count.load() == 0 && !done.load()) std::this_thread::yield();
  const std::uint32_t closed = g_face.QelCloseBoards();
  programmer.join();
  return "closerace " + std::to_string(closed) + " " + std::to_string(programmed) + " " +
         std::to_string(steps.count.load());
}

std::string Field(std::uint32_t b, std::uint32_t s, std::uint32_t f) {
  EepromFieldTemplate row{};
  const std::uint32_t status = g_face.QelGetEepromFieldInfo(b, s, 0, f, &row, sizeof row);
  std::ostringstream out;
  out << "field " << status << " " << row.name << "|" << row.format << "|" << row.sizeBits << "|" << row.kindFlags
      << "|" << row.linkedRow << "|" << row.choiceCount << "|" << row.listKind;
  return out.str();
}

// The row's value list as the module hands it out: each entry's value (hex) and text.
std::string List(std::uint32_t b, std::uint32_t s, std::uint32_t f) {
  EepromFieldTemplate row{};
  const std::uint32_t status = g_face.QelGetEepromFieldInfo(b, s, 0, f, &row, sizeof row);
  std::ostringstream out;
  out << "list " << status << " " << std::hex;
  for (std::uint32_t i = 0; status == 0 && i < row.choiceCount; ++i)
    out << (i == 0 ? "" : "|") << "0x" << row.choices[i].value << "=" << row.choices[i].text;
  return out.str();
}

std::string Description(std::uint32_t b, std::uint32_t s, std::uint32_t c, std::uint32_t size) {
  std::vector<char> record(std::max<std::uint32_t>(size, 1544), 0);
  const std::uint32_t status = g_face.QelGetFirmwareDescInfo(b, s, c, record.data(), size);
  std::string description(record.data(), strnlen(record.data(), 1024));
  for (char& ch : description) ch = ch == '\r' ? '/' : ch;
  std::uint32_t words[2] = {};
  std::memcpy(words, record.data() + 1536, sizeof words);
  return "desc " + std::to_string(status) + " " + std::to_string(words[0]) + " " + std::to_string(words[1]) + " " +
         std::string(record.data() + 1024, strnlen(record.data() + 1024, 256)) + "|" +
         std::string(record.data() + 1280, strnlen(record.data() + 1280, 256)) + "|" + description;
}

std::string Slots(const std::string& command, std::istringstream& in) {
  using helper::Number;
  if (command == "init") {
    std::uint32_t count = 0xEEEE;
    const std::uint32_t status = g_face.QelInitBoard(&count);
    return "init " + std::to_string(status) + " " + std::to_string(count);
  }
  if (command == "close") return "close " + std::to_string(g_face.QelCloseBoards());
  if (command == "version") {
    std::uint32_t version = 0;
    const std::uint32_t status = g_face.QelGetInterfaceVersion(&version);
    return "version " + std::to_string(status) + " " + std::to_string(version);
  }
  if (command == "reset") return "reset " + std::to_string(g_face.QelResetBoard(static_cast<std::uint8_t>(Number(in))));
  if (command == "info") {
    const std::uint32_t b = Number(in), s = Number(in), size = Number(in);
    std::vector<std::uint8_t> out(std::max<std::uint32_t>(size, 12), 0xEE);
    const std::uint32_t status = g_face.QelGetBoardInfo(b, s, out.data(), size);
    return "info " + std::to_string(status) + " " + helper::Hex(out.data(), 12);
  }
  if (command == "subs") {
    std::uint32_t count = 0;
    const std::uint32_t status = g_face.QelGetNbSubDevice(Number(in), &count);
    return "subs " + std::to_string(status) + " " + std::to_string(count);
  }
  if (command == "name") {
    const std::uint32_t b = Number(in), s = Number(in), size = Number(in);
    std::vector<char> out(std::max<std::uint32_t>(size, 1) + 1, 'x');
    out.back() = '\0';
    return Text("name", g_face.QelGetSubDeviceName(b, s, out.data(), size), out);
  }
  if (command == "env") {
    const std::uint32_t size = Number(in);
    std::vector<char> out(std::max<std::uint32_t>(size, 1) + 1, '\0');
    return Text("env", g_face.QelGetEnvironmentVariable(out.data(), size), out);
  }
  if (command == "read" || command == "default") {
    const std::uint32_t b = Number(in), s = Number(in), f = Number(in), size = Number(in);
    std::vector<char> out(std::max<std::uint32_t>(size, 1) + 1, '\0');
    const auto slot = command == "read" ? g_face.QelReadEepromValue : g_face.QelGetDefaultEepromValue;
    return Text(command.c_str(), slot(b, s, 0, f, out.data(), size), out);
  }
  if (command == "write" || command == "validate") {
    const std::uint32_t b = Number(in), s = Number(in), f = Number(in);
    const std::string text = Rest(in);
    const auto slot = command == "write" ? g_face.QelWriteEepromValue : g_face.QelValidateEepromValue;
    return command + " " + std::to_string(slot(b, s, 0, f, text.c_str()));
  }
  if (command == "count") {
    const std::uint32_t b = Number(in), s = Number(in);
    std::uint32_t count = 0;
    const std::uint32_t status = g_face.QelGetNbEepromField(b, s, 0, &count);
    return "count " + std::to_string(status) + " " + std::to_string(count);
  }
  if (command == "show") {
    const std::uint32_t b = Number(in), s = Number(in), f = Number(in), mode = Number(in);
    std::uint32_t show = 7;
    const std::uint32_t status = g_face.QelShowEepromField(b, s, 0, f, mode, &show);
    return "show " + std::to_string(status) + " " + std::to_string(show);
  }
  if (command == "field" || command == "list") {
    const std::uint32_t b = Number(in), s = Number(in), f = Number(in);
    return command == "field" ? Field(b, s, f) : List(b, s, f);
  }
  return {};
}

std::string FirmwareSlots(const std::string& command, std::istringstream& in) {
  using helper::Number;
  if (command == "program" || command == "programheld") {
    const std::uint32_t b = Number(in), s = Number(in), c = Number(in), options = Number(in);
    const std::string file = Rest(in);
    ProgressLog log;
    log.hold = command == "programheld";
    const std::uint32_t status = g_face.QelWriteFirmware(b, s, c, file.c_str(), static_cast<std::uint8_t>(options),
                                                         Record, &log);
    return "program " + std::to_string(status) + " " + Progress(log);
  }
  if (command == "dump") {
    const std::uint32_t b = Number(in), s = Number(in), c = Number(in);
    const std::string file = Rest(in);
    ProgressLog log;
    const std::uint32_t status = g_face.QelReadFirmware(b, s, c, file.c_str(), Record, &log);
    const auto& steps = log.steps;
    const std::string last = steps.empty() ? "-" : std::to_string(steps.back().first) + "/" +
                                                       std::to_string(steps.back().second);
    return "dump " + std::to_string(status) + " " + std::to_string(steps.size()) + " " + last;
  }
  if (command == "desc") {
    const std::uint32_t b = Number(in), s = Number(in), c = Number(in);
    return Description(b, s, c, Number(in));
  }
  if (command == "state") {
    const std::uint32_t b = Number(in), s = Number(in), c = Number(in);
    std::uint32_t state = 0xEEEE;
    const std::uint32_t status = g_face.QelGetFirmwareState(b, s, c, &state);
    return "state " + std::to_string(status) + " " + std::to_string(state);
  }
  if (command == "connect" || command == "disconnect") {
    const std::uint32_t b = Number(in), mode = Number(in);
    const auto slot = command == "connect" ? g_face.QelConnect : g_face.QelDisconnect;
    return command + " " + std::to_string(slot(b, mode));
  }
  if (command == "prm") {
    const std::uint32_t b = Number(in), s = Number(in), c = Number(in), prm = Number(in), size = Number(in);
    std::string hex;
    in >> hex;
    std::vector<std::uint8_t> bytes = helper::Bytes(hex);
    bytes.resize(std::max<std::size_t>(size, 1), 0);
    const std::uint32_t status = g_face.QelGetFirmwarePrm(b, s, c, prm, size, bytes.data());
    return "prm " + std::to_string(status) + " " + helper::Hex(bytes.data(), size);
  }
  if (command == "setprm") {
    const std::uint32_t b = Number(in), s = Number(in), c = Number(in), prm = Number(in);
    std::string hex;
    in >> hex;
    std::vector<std::uint8_t> bytes = helper::Bytes(hex);
    const std::uint32_t status = g_face.QelSetFirmwarePrm(b, s, c, prm, static_cast<std::uint32_t>(bytes.size()),
                                                          reinterpret_cast<std::int64_t>(bytes.data()));
    return "setprm " + std::to_string(status);
  }
  if (command == "race") {
    const std::uint32_t b = Number(in);
    return Race(b, Number(in));
  }
  if (command == "closerace") {
    const std::uint32_t b = Number(in), s = Number(in), c = Number(in);
    return CloseRace(b, s, c, Rest(in));
  }
  return {};
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "table") return Table(helper::Number(in));
  if (g_face.QelInitBoard == nullptr) return command + " notable";
  if (std::string answer = Slots(command, in); !answer.empty()) return answer;
  if (std::string answer = FirmwareSlots(command, in); !answer.empty()) return answer;
  return "unknown " + command;
}

}  // namespace

int main() { return helper::Serve(Run); }
