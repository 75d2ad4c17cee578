/*
 * Flattens the tree of former connections into rows, renders them as CSV or JSON text and writes
 * such text to disk. Both formats use the same depth-first walk, which hands each ancestor's
 * columns down, so a file's row also names its share, user and computer. The numeric column
 * indexes must follow the order of kExportColumns. Times and computer names come from the two
 * callbacks in ExportFormat, which must be set.
 */
#include "gui/FormerExport.h"

#include <array>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/NodeTree.h"
#include "core/Server.h"

namespace vantry {

namespace {

constexpr std::size_t kColumnCount = std::size(kExportColumns);
using Row = std::array<std::string, kColumnCount>;

// One row per user, share and file below each computer, in tree order; an open connection has
// no exit time and no exit status.
void Collect(const TreeNode& node, const ExportFormat& format, Row row, std::vector<Row>& rows) {
    const TTreeNodeCustom* object = node.Data();
    // A node without its object is skipped together with everything below it.
    if (object == nullptr)
        return;
    switch (node.Level()) {
        case 0:
            row[0] = format.ComputerName(node);
            break;
        case 1: {
            const auto* user = dynamic_cast<const TUser*>(object);
            row[1] = object->Name;
            row[2] = user ? user->UserName : std::string();
            row[3] = user ? user->IP : std::string();
            row[4] = user ? user->HostName : std::string();
            break;
        }
        case 2:
            row[5] = object->Name;
            break;
        default:
            row[6] = object->Name;
            break;
    }
    // A computer gives no row of its own, only the name its descendants carry. Columns 7 to 10 are
    // filled anew at each lower level, so a share shows its own times and not its user's.
    if (node.Level() > 0) {
        row[7] = format.Iso(object->EnterTime);
        row[8] = object->ExitTime == 0 ? std::string() : format.Iso(object->ExitTime);
        row[9] = StatusText(object->EnterStatus);
        row[10] = object->ExitTime == 0 ? std::string() : StatusText(object->ExitStatus);
        rows.push_back(row);
    }
    // The row is passed by value, so what one child fills in does not reach its siblings.
    for (const auto& child : node.Children())
        Collect(*child, format, row, rows);
}

std::vector<Row> Rows(const NodeTree& former, const ExportFormat& format) {
    std::vector<Row> rows;
    for (const auto& root : former.Roots())
        Collect(*root, format, Row{}, rows);
    return rows;
}

}  // namespace

// The apostrophe goes in before the quoting and so lands inside the quotes: =A,"b" becomes
// "'=A,""b""". The cast to unsigned char keeps bytes from 0x80 up, as in UTF-8 names, from
// counting as control characters where char is signed.
std::string CsvField(const std::string& text) {
    std::string field = text;
    if (!field.empty() && (field[0] == '=' || field[0] == '+' || field[0] == '-' || field[0] == '@' ||
                           static_cast<unsigned char>(field[0]) < 0x20))
        field.insert(0, 1, '\'');
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (const char c : field) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string FormerCsv(const NodeTree& former, const ExportFormat& format) {
    std::string out;
    const auto line = [&out](const auto& fields, bool escape) {
        for (std::size_t i = 0; i < kColumnCount; ++i) {
            if (i > 0)
                out += ',';
            out += escape ? CsvField(fields[i]) : std::string(fields[i]);
        }
        out += "\r\n";
    };
    line(kExportColumns, false);
    for (const Row& row : Rows(former, format))
        line(row, true);
    return out;
}

std::string FormerJson(const NodeTree& former, const ExportFormat& format) {
    nlohmann::json rows = nlohmann::json::array();
    for (const Row& row : Rows(former, format)) {
        // nlohmann::json sorts object keys by name, so the members do not come out in column
        // order.
        nlohmann::json object = nlohmann::json::object();
        for (std::size_t i = 0; i < kColumnCount; ++i) {
            // An open connection's exit fields are null rather than empty.
            if (row[i].empty() && (i == 8 || i == 10)) {
                object[kExportColumns[i]] = nullptr;
            } else {
                object[kExportColumns[i]] = row[i];
            }
        }
        rows.push_back(std::move(object));
    }
    // Names from clients need not be UTF-8: a bad byte becomes U+FFFD instead of failing.
    return rows.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool WriteExport(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing first lets a write error show in the stream's state before it is tested; a failed
    // open shows there too.
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace vantry
