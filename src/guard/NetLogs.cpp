/*
 * Holds text lines in memory, tells listeners about changes, and moves the lines to and from
 * files. Append, Clear and Assign all end in Tell, and LoadFrom goes through SplitFileLines and
 * Assign, so a loaded file reaches the listeners as a Reset. NetLogs empties a log first and saves
 * it afterwards, so the log in memory is empty even when the file cannot be written.
 */
#include "guard/NetLogs.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/AtomicFile.h"

namespace vantry {

void LineList::Append(std::string line) {
    lines_.push_back(std::move(line));
    if (lines_.size() > kMaxLines) {
        // Dropping lines from the front shifts the index of those that stay, so listeners get
        // Reset here: the append that makes 100001 lines drops one.
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(lines_.size() - kMaxLines));
        Tell(Change::Reset);
        return;
    }
    Tell(Change::Appended);
}

void LineList::Clear() {
    lines_.clear();
    Tell(Change::Reset);
}

void LineList::Assign(std::vector<std::string> lines) {
    lines_ = std::move(lines);
    if (lines_.size() > kMaxLines)
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(lines_.size() - kMaxLines));
    Tell(Change::Reset);
}

bool LineList::SaveTo(const std::string& path) const {
    std::string content;
    for (const std::string& line : lines_)
        content.append(line).append("\r\n");
    return WriteFileAtomically(path, content);
}

std::vector<std::string> SplitFileLines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        const bool last = end == std::string::npos;
        if (last)
            end = content.size();
        std::string line = content.substr(start, end - start);
        // A last piece that no LF ends keeps its CR: "a\r\nb\r" gives "a" and "b\r".
        if (!last && !line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        // A final LF adds no empty line: after "a\n" start is 2, the size, and the loop ends.
        start = end + 1;
    }
    return lines;
}

bool LineList::LoadFrom(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return false;
    Assign(SplitFileLines(content.str()));
    return true;
}

int LineList::AddListener(Listener listener) {
    const int id = nextListener_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void LineList::RemoveListener(int id) {
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void LineList::Tell(Change change) {
    // A listener may add or remove listeners while it is told.
    const std::vector<std::pair<int, Listener>> listeners = listeners_;
    for (const auto& [id, listener] : listeners)
        listener(*this, change);
}

bool NetLogs::ClearTraceRouteLog() {
    TraceRouteLog.Clear();
    return TraceRouteLog.SaveTo(PathOf(kTraceLogFileName));
}

bool NetLogs::ClearWhoisLog() {
    WhoisLog.Clear();
    return WhoisLog.SaveTo(PathOf(kWhoisLogFileName));
}

}  // namespace vantry
