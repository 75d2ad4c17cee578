#pragma once
// The trojan scanner: the programs this computer starts by itself, checked by file size against a
// list of known trojans, and the watch for start-up entries the user has not accepted yet. Every
// scan runs on the main thread; the busy flag keeps a second one from starting while a question
// of the first is open.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/StartupEntries.h"

namespace vantry {

class IMessageBox;
class IShutdown;
class ILog;

inline constexpr const char* kSignatureFileName = "TrojanSig.Vnk";
inline constexpr const char* kIgnoreFileName = "VN2.IGN";
inline constexpr const char* kPendingDeletionFileName = "DLINK.BIN";
inline constexpr const char* kScanLogFileName = "TrojanLog.Vnk";
inline constexpr const char* kSafeStoreFileName = "RegStore25.Vnk";

// Added to every byte of the ignore list and the pending-deletion file. 21 maps no byte that can
// occur in UTF-8 text onto CR or LF, so a scrambled path always stays one line.
inline constexpr unsigned char kScrambleOffset = 21;

std::string Scramble(const std::string& text);
std::string Unscramble(const std::string& text);

// A signature line is name "=" size ">" threshold. The name is the text before the first "="; the
// size the text between that "=" and the first ">" after it; the threshold the text after the
// first ">" (the whole line when there is none). Empty numbers are 0; anything else that is not
// a whole number throws std::runtime_error (it stops the scan).
std::string SignatureName(const std::string& line);
int SignatureSize(const std::string& line);
int SignatureThreshold(const std::string& line);

// The program of a start-up command line for the size check: the text before the first blank
// when there is a blank after the first character, else the whole line.
std::string SignatureProgramWord(const std::string& data);
// The program of a start-up command line for the watch: the text up to the first blank.
std::string WatchProgramWord(const std::string& data);

// The progress window of a scan (TScanFrm). Opened per scan, closed at its end.
class IScanProgress {
  public:
    virtual ~IScanProgress() = default;
    // Creates the window; it appears only when visible.
    virtual void Open(bool visible) = 0;
    virtual void SetStatus(const std::string& text) = 0;
    virtual void SetDetail(const std::string& text) = 0;
    // Lets pending window messages be handled once, then pauses (5 s) so the final state can be
    // read; nothing else runs meanwhile.
    virtual void Hold() = 0;
    virtual void Close() = 0;
};

struct TrojanFolders {
    std::string ProgramDir;     // scan log, pending deletions, safe store
    std::string SystemDir;      // ignore list and the Happy99/SKA files
    std::string SignatureFile;  // the shipped TrojanSig.Vnk (read only)
    std::string SearchPath;     // where bare program names are found ($PATH)

    // The data folder and the settings folder given (the user's own when empty), the
    // signatures of the data folder or else the install's, and $PATH.
    static TrojanFolders Default(std::string programDir = {}, std::string systemDir = {});
};

struct TrojanFacilities {
    IStartupEntries& Entries;
    IMessageBox& Box;
    IShutdown& Shutdown;
    IClock& Clock;
    ILog& Log;  // deletions left from an earlier removal, refusals, failed shutdowns
    IScanProgress& Progress;
    std::function<void()> PlayAlert = {};                   // the alarm sound
    std::function<void()> BringToFront = {};                // the program's windows to the front
    std::function<bool()> ScanForUnknown = {};              // "Scan for unknown trojans", live
    std::function<std::string(TimeStamp)> FormatDate = {};  // short date format (log lines)
    std::function<std::string(TimeStamp)> FormatTime = {};  // long time format
};

class TTrojanCheck {
  public:
    // Runs the deletions an earlier removal left pending, then loads the signature list, the
    // ignore list and the safe store (missing files are empty lists).
    TTrojanCheck(TrojanFolders folders, TrojanFacilities facilities);
    TTrojanCheck(const TTrojanCheck&) = delete;
    TTrojanCheck& operator=(const TTrojanCheck&) = delete;

    // One scan: the signatures, Happy99/SKA, then, when nothing was found, the watch.
    void Scan(bool showWindow, bool writeLog);
    // Every start-up entry against one signature; true when any matched (the user was asked).
    bool CheckSignature(const std::string& name, int size, int threshold);

    // Size in bytes of the regular file at path; 0 when there is none.
    static std::int64_t StartupFileSize(const std::string& path);

    bool IsIgnored(const std::string& path) const;
    void AddToIgnoreList(const std::string& path);

    void QueuePendingDeletion(const std::string& path);
    void DeletePendingFiles();

    bool Happy99Present() const;
    void RemoveHappy99();

    // One pass of the watch over the four keys; writes the safe store.
    void WatchStartupEntries();
    bool IsNewStartupEntry(const std::string& keyPath, const std::string& data) const;

    bool Busy() const { return busy_; }
    bool StoreLoaded() const { return storeLoaded_; }
    const std::vector<std::string>& Signatures() const { return signatures_; }
    const std::vector<std::string>& IgnoreList() const { return ignoreList_; }
    const std::vector<std::string>& SafeStore() const { return safeStore_; }

    // The "Trojan Scan Log" list, loaded by a scan that writes the log.
    const std::vector<std::string>& ScanLog() const { return scanLog_; }
    // Empties the log and writes the empty file. False when it cannot be written.
    bool ClearScanLog();

    const TrojanFolders& Folders() const { return folders_; }

  private:
    std::string ProgramPath(const std::string& data) const;
    std::string DateText(TimeStamp t) const;
    std::string TimeText(TimeStamp t) const;
    void PowerOff();
    // A Yes whose start-up entry is gone: the file, the notice, its pending deletion, the shutdown.
    void RemoveAndShutDown(const std::string& path);

    TrojanFolders folders_;
    TrojanFacilities f_;
    std::vector<std::string> signatures_;
    std::vector<std::string> ignoreList_;
    std::vector<std::string> safeStore_;
    std::vector<std::string> scanLog_;
    bool storeLoaded_ = false;
    bool busy_ = false;
};

}  // namespace vantry
