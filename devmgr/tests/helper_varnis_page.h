// varnis-scripted's lines for the firmware update page (helper_varnis_page.cpp).
#pragma once

#include <sstream>
#include <string>

class CVarnisDlg;

// The answer to a page line, or empty when `command` is none of them; `say`
// writes the lines that come before the answer.
std::string ServePage(CVarnisDlg& dialog, const std::string& command, std::istringstream& in,
                      void (*say)(const std::string&));
