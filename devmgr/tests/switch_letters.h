// The switches a command line set, as letters: x t u n (unattended) q (quiet)
// s h p, for the tests and the scripted program's answers.
#pragma once

#include <string>

#include "devmgr/CommandLine.h"

inline std::string SwitchLetters(const VarnisCommandLine& s) {
  std::string letters;
  if (s.editAllFields) letters += 'x';
  if (s.internalTests) letters += 't';
  if (s.updateRequested) letters += 'u';
  if (s.unattended) letters += 'n';
  if (s.quiet) letters += 'q';
  if (s.silent) letters += 's';
  if (s.hideStartupButtons) letters += 'h';
  if (s.noPrompts) letters += 'p';
  return letters;
}
