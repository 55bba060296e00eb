// A process that drives kernel objects and sections on command, for the tests
// that need a second (or third) process of the machine, and takes the shared
// object table's lock or changes its header as any account may. One command
// per line on standard input, one answer line per command on standard output.
// Started as "plat-helper-objects as <uid>" it is a program of that account.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/other_account.h"
#include "platform/win/machine/errors.h"
#include "platform/win/objects/object_table.h"
#include "platform/win/objects/objects.h"
#include "platform/win/objects/sections.h"
#include "platform/win/objects/security.h"

namespace {

struct State {
  char* view = nullptr;
  std::size_t view_size = 0;
};

const char* name_or_null(const std::string& name) { return name == "-" ? nullptr : name.c_str(); }

void answer(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string handle_answer(plat::Handle handle) {
  return "handle " + std::to_string(handle) + " " + std::to_string(plat::last_error());
}

void map_view(State& state, void* address, std::size_t size) {
  state.view = static_cast<char*>(address);
  state.view_size = address != nullptr ? size : 0;
}

std::string run(State& state, std::istringstream& in) {
  std::string command, name;
  in >> command;
  if (command == "create-event") {
    int manual = 0, initial = 0;
    in >> name >> manual >> initial;
    return handle_answer(plat::create_event(nullptr, manual != 0, initial != 0, name_or_null(name)));
  }
  if (command == "create-private-event") {
    int manual = 0, initial = 0;
    in >> manual >> initial;
    return handle_answer(plat::create_private_event(manual != 0, initial != 0));
  }
  if (command == "open-event") {
    in >> name;
    return handle_answer(plat::open_event(name.c_str()));
  }
  if (command == "create-mutex") {
    int owned = 0;
    in >> name >> owned;
    return handle_answer(plat::create_mutex(nullptr, owned != 0, name_or_null(name)));
  }
  if (command == "create-semaphore") {
    std::int32_t initial = 0, maximum = 0;
    in >> name >> initial >> maximum;
    return handle_answer(plat::create_semaphore(nullptr, initial, maximum, name_or_null(name)));
  }
  if (command == "wait" || command == "wait-any" || command == "wait-all") {
    std::uint32_t timeout = 0;
    in >> timeout;
    std::vector<plat::Handle> handles;
    for (plat::Handle h = 0; in >> h;) handles.push_back(h);
    return "wait " + std::to_string(plat::wait_for_objects(handles, command == "wait-all", timeout));
  }
  plat::Handle handle = 0;
  if (command == "set") {
    in >> handle;
    return "set " + std::to_string(plat::set_event(handle));
  }
  if (command == "release-mutex") {
    in >> handle;
    if (plat::release_mutex(handle)) return "release 1";
    return "release 0 " + std::to_string(plat::last_error());
  }
  if (command == "close") {
    in >> handle;
    return "close " + std::to_string(plat::close_handle(handle));
  }
  if (command == "section") {
    std::size_t size = 0;
    std::string open;  // "open": with a NULL DACL
    in >> name >> size >> open;
    const plat::SecurityAttributes* attributes = open == "open" ? plat::everyone_attributes() : nullptr;
    handle = plat::create_file_mapping(attributes, size, name.c_str());
    std::uint32_t created = plat::last_error();
    map_view(state, plat::map_view_of_file(handle, 0), size);
    return "section " + std::to_string(created) + " " + std::to_string(state.view != nullptr);
  }
  if (command == "module") {
    std::size_t size = 0;
    std::string image;
    in >> name >> size >> image;
    auto bytes = std::as_bytes(std::span(image.data(), image.size()));
    map_view(state, plat::map_module_shared_data(name.c_str(), size, bytes), size);
    return "module " + std::to_string(state.view != nullptr);
  }
  if (command == "write") {
    std::string text;
    in >> text;
    if (text.size() > state.view_size) return "write 0";
    std::copy(text.begin(), text.end(), state.view);
    return "write 1";
  }
  if (command == "read") {
    std::size_t length = 0;
    in >> length;
    if (length > state.view_size) return "read -";
    std::string text(state.view, length);
    for (char& c : text) c = (c >= '!' && c <= '~') ? c : '.';
    return "read " + text;
  }
  // What any account may do to the shared table's own words.
  if (command == "hold-table-lock" || command == "scribble-header") {
    plat::object_table::Table* table = plat::object_table::current();
    if (table == nullptr) return command + " 0";
    if (command == "hold-table-lock") {
      pthread_mutex_lock(&table->header.lock);
    } else {
      table->header.version += 1;
      table->header.capacity += 1;
      table->header.slot_size += 1;
    }
    return command + " 1";
  }
  return "unknown " + command;
}

}  // namespace

// A thread that keeps waiting on an event while the program returns from
// main: its waits run on through the program's exit.
[[noreturn]] void exit_while_waiting() {
  const plat::Handle event = plat::create_event(nullptr, true, false, nullptr);
  std::thread([event] {
    for (;;) plat::wait_for_objects(std::span(&event, 1), false, 0);
  }).detach();
  plat::wait_for_objects(std::span(&event, 1), false, 50);
  answer("exiting");
  std::exit(0);
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "as" && !plat::testing::become_account(argv[2])) return 1;
  State state;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "exit") return 0;
    if (line == "exit-while-waiting") exit_while_waiting();
    std::istringstream in(line);
    answer(run(state, in));
  }
  return 0;
}
