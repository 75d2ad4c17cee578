#pragma once
// Texts from outside (client and user names, paths, an agent's replies) on one line: a control
// character shown as an escape, so that a name holding a line feed or a terminal sequence can
// neither start a forged line in a log nor garble a view.
#include <string>
#include <string_view>

namespace vantry {

// \n, \r, \t, \xNN for the other C0 characters and DEL, \u0085 style for C1 characters and for
// the Unicode line and paragraph separators; every other byte as it is (UTF-8 stays readable,
// a backslash stays one backslash).
std::string EscapeControls(std::string_view text);

}  // namespace vantry
