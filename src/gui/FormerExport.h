#pragma once
// The former connections for other programs: CSV (RFC 4180, a header row) or JSON (an array of
// objects), one row per user, share and file, times in ISO 8601 with their offset from UTC.
#include <functional>
#include <string>

#include "platform/Clock.h"

namespace vantry {

class NodeTree;
class TreeNode;

struct ExportFormat {
    // A time stamp in ISO 8601 ("2026-12-24T15:08:26+01:00").
    std::function<std::string(TimeStamp)> Iso;
    // The name a computer's rows carry (the local computer's node has no text of its own).
    std::function<std::string(const TreeNode&)> ComputerName;
};

// The columns, in their order; the JSON objects use the same names.
inline constexpr const char* kExportColumns[] = {"computer", "client",       "account",    "address",
                                                 "host",     "share",        "file",       "enter",
                                                 "exit",     "enter_status", "exit_status"};

// A field that a spreadsheet would take for a formula (it begins with = + - @ or a control
// character) gets a leading apostrophe: the names come from clients.
std::string CsvField(const std::string& text);

std::string FormerCsv(const NodeTree& former, const ExportFormat& format);
std::string FormerJson(const NodeTree& former, const ExportFormat& format);

// Replaces the file with the text; false when it cannot be written.
bool WriteExport(const std::string& path, const std::string& text);

}  // namespace vantry
