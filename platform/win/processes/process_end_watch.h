// A set of processes whose ends are learnt all at once: one call answers
// which of them have ended, at a cost that does not grow with how many of
// them still live (each is watched through a descriptor the system makes
// ready as the process ends, never by reading /proc after each one). For a
// server that must know at once, before each request, which of its many
// clients are gone. Safe to use from several threads.
#pragma once

#include <vector>

#include "platform/win/processes/process.h"

namespace plat {

struct ProcessEndWatch;

ProcessEndWatch* create_process_end_watch();
void destroy_process_end_watch(ProcessEndWatch* watch);

// Adds a process to the set (once: a second add changes nothing); one that
// has ended already is in the next answer of ended_processes.
void watch_process_end(ProcessEndWatch* watch, const ProcessIdentity& process);
// Takes a process out of the set.
void unwatch_process_end(ProcessEndWatch* watch, const ProcessIdentity& process);
// The processes of the set that have ended (they stay in it until taken out).
std::vector<ProcessIdentity> ended_processes(ProcessEndWatch* watch);

}  // namespace plat
