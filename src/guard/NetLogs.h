#pragma once
// The lines the network tools show and keep: the two displays of the "Net Utilities" page and the
// trace route and whois logs (shown by the options dialog), with the files they are kept in.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vantry {

inline constexpr const char* kTraceLogFileName = "TraceLog.log";      // after each manual trace
inline constexpr const char* kTraceRouteFileName = "TraceRoute.Dat";  // after each NetBus report
// The whois log. Not the history's companion "Whois.dat": the names differ in letter case.
inline constexpr const char* kWhoisLogFileName = "Whois.Dat";
// What the save dialogs offer.
inline constexpr const char* kTraceLogSaveName = "TraceLog.Log";
inline constexpr const char* kWhoisLogSaveName = "WhoIs.Log";
inline constexpr const char* kLogSaveFilter = "Log files|*.log";
inline constexpr const char* kLogSaveExtension = "log";

// Text lines that windows show; every change is told to the listeners.
class LineList {
  public:
    // Peers fill these lists (whois answers, NetBus reports): the oldest lines go beyond this.
    static constexpr std::size_t kMaxLines = 100000;
    enum class Change { Appended, Reset };
    using Listener = std::function<void(const LineList&, Change)>;

    void Append(std::string line);
    void Clear();
    void Assign(std::vector<std::string> lines);
    const std::vector<std::string>& Lines() const { return lines_; }
    bool Empty() const { return lines_.empty(); }

    // Every line with CR LF after it, replacing the file. False when it cannot be written.
    bool SaveTo(const std::string& path) const;
    // The file's lines (CR LF or LF ends a line) when it can be read; false and unchanged when not.
    bool LoadFrom(const std::string& path);

    // Returns a number for RemoveListener.
    int AddListener(Listener listener);
    void RemoveListener(int id);

  private:
    void Tell(Change change);

    std::vector<std::string> lines_;
    std::vector<std::pair<int, Listener>> listeners_;
    int nextListener_ = 1;
};

// The lines of a text file as LineList reads them.
std::vector<std::string> SplitFileLines(const std::string& content);

class NetLogs {
  public:
    // folder: where the log files live (the program's data folder).
    explicit NetLogs(std::string folder) : folder_(std::move(folder)) {}

    LineList TraceDisplay;   // TRDisp
    LineList WhoisDisplay;   // WhoisDisp
    LineList TraceRouteLog;  // the "Trace Route Log" page
    LineList WhoisLog;       // the "Whois Log" page

    std::string PathOf(const std::string& name) const { return folder_ + "/" + name; }
    const std::string& Folder() const { return folder_; }

    // The options dialog shows a log page: the log is read back from its file when there is one.
    void ReloadTraceRouteLog() { TraceRouteLog.LoadFrom(PathOf(kTraceRouteFileName)); }
    void ReloadWhoisLog() { WhoisLog.LoadFrom(PathOf(kWhoisLogFileName)); }
    // "&Clear": the emptied log is written to "TraceLog.log" ("TraceRoute.Dat" keeps the NetBus
    // reports) or to "Whois.Dat". False when the file cannot be written.
    bool ClearTraceRouteLog();
    bool ClearWhoisLog();

  private:
    std::string folder_;
};

}  // namespace vantry
