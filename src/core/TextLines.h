#pragma once
// The lines of a text file's content, as the program's own files and the ones it reads write them.
#include <string>
#include <vector>

namespace vantry {

// Each line without its line end: LF ends a line, with or without a CR before it (a CR at the very
// end is dropped too). Nothing follows a final LF; "" gives no line.
std::vector<std::string> SplitLines(const std::string& content);

}  // namespace vantry
