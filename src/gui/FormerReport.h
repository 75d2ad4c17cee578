#pragma once
// The former connections as a text report ("&Save former connections as..."): a header line, then
// one line a node in tree order, each field followed by five blanks.
#include <functional>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace vantry {

class NodeTree;
class TreeNode;

struct ReportFormat {
    // A time stamp as the locale writes date and time.
    std::function<std::string(TimeStamp)> DateTime;
    // The name a computer's line shows (the local computer's node has no text of its own).
    std::function<std::string(const TreeNode&)> ComputerName;
};

// The lines of the report, written at `now`; nodes whose object is gone are left out.
std::vector<std::string> FormerReport(const NodeTree& former, const ReportFormat& format, TimeStamp now);

// Writes the lines, CR LF after each, replacing the file; false when it cannot be written.
bool WriteReport(const std::string& path, const std::vector<std::string>& lines);

}  // namespace vantry
