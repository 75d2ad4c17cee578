#pragma once
// The connection history kept between runs: every computer of TreeViewFormer with its users,
// shares and files, as 426-byte records in "Tree.dat" (tree order, no header), and the users'
// whois answers and trace routes in "Whois.dat" (CR LF lines, each attachment closed by a line
// "End Of Whois" or "End Of TraceRoute"). Read once at start-up, written once at the end.
//
// Choices made beyond the plain record format:
// - The two files are replaced as one pair (ReplaceTogether: "Tree.dat.new" and "Whois.dat.new"
//   written aside, the old ones kept as "Tree.dat.old" and "Whois.dat.old" while the marker
//   "History.saving" exists), so a crash, a power loss or a failed write or rename leaves the old
//   pair or the new one, never a new tree beside an old companion. Loading first mends what an
//   interrupted save left and removes the leftovers.
// - A file that is there but cannot be read (no permission, a read error, not a regular file, too
//   large) is not damage: the pair is left as it is, this run neither loads nor replaces it, and
//   the user is told why. A FIFO or a device is never opened, so it cannot block the start.
// - A record whose parent kind has not occurred yet (a share right after a computer, a file
//   before any share, a user before any computer; only a hand-made file has them) is dropped
//   together with the records below it, up to the next record of its parent's level or higher.
//   Loading goes on; this is not damage. A dropped user still consumes its attachments in
//   "Whois.dat", so the users after it get their own.
// - A second computer record with a name already restored adds its users to that computer:
//   computers stay unique by name.
// - A computer's password is never written (the field is always empty); a password found in a
//   file becomes that computer's initial password for this run only.
// - The restored computers are handed on (ComputerRestored) only once the whole file has proved
//   sound, so a damaged file never makes the program contact computers it then forgets.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/AtomicFile.h"

namespace vantry {

class ConnectionModel;
class IMessageBox;
struct ServerNodeT;

inline constexpr const char* kTreeFileName = "Tree.dat";
inline constexpr const char* kWhoisFileName = "Whois.dat";
// Where a save writes before it renames over the real files.
inline constexpr const char* kTreeFileAside = "Tree.dat.new";
inline constexpr const char* kWhoisFileAside = "Whois.dat.new";
// Exists only while a save replaces the pair.
inline constexpr const char* kHistoryMarker = "History.saving";
// Larger files are not read (about 600,000 records).
inline constexpr std::size_t kHistoryFileLimit = 256u << 20;

inline constexpr const char* kWhoisEnd = "End Of Whois";
inline constexpr const char* kTraceRouteEnd = "End Of TraceRoute";
inline constexpr const char* kDamagedHistoryText =
    "Something is wrong with the input file, a new file has been created";

// What the history needs from the rest of the program. Every hook may be left empty.
struct HistoryHooks {
    // A computer restored from the file: connect its administrative share, bring it on line.
    std::function<void(ServerNodeT&)> ComputerRestored;
    // The node image of a file path; image::kFile when empty.
    std::function<int(const std::string&)> FileImage;
    // Stop the refresh timer before the last connections are ended.
    std::function<void()> StopTimer;
    // Put the main window back into its normal state.
    std::function<void()> RestoreWindow;
    // Called before each step of replacing the files (tests stop or kill a save there).
    ReplaceHook SaveStep;
};

enum class HistoryLoad {
    Created,  // there was no "Tree.dat": an empty one was created
    Loaded,
    Damaged,     // everything read was discarded and the user was told
    Unreadable,  // the files could not be read: left as they are, not written by this run
};

// The first words of the message shown for an unreadable history.
inline constexpr const char* kUnreadableHistoryText = "The connection history cannot be read";

struct HistorySave {
    bool Written = false;
    bool Kept = false;  // left as it was on purpose: it could not be read at the start
    std::string Error;  // why it could not be written
    explicit operator bool() const { return Written || Kept; }
};

// Restores the computers and former connections from the files in folder (ProgramDir).
HistoryLoad LoadHistory(ConnectionModel& model, const std::string& folder, IMessageBox& box,
                        const HistoryHooks& hooks = {});

// What ends the connections of a computer that a poll did not see: the refresh cycle.
class IConnectionEnder {
  public:
    virtual ~IConnectionEnder() = default;
    virtual void EndUnseenUsers(ServerNodeT& server, bool programEnding) = 0;
};

// Ends every open connection ("Program exitted", exit time now), drops the oldest users beyond
// count, writes both files in folder and releases every object and server list record. loaded is
// what LoadHistory answered: an unreadable history is not replaced. When the files cannot be
// written the old ones stay in place and the result says why.
HistorySave SaveHistory(ConnectionModel& model, IConnectionEnder& cycle, const std::string& folder,
                        std::int32_t count, const HistoryHooks& hooks = {},
                        HistoryLoad loaded = HistoryLoad::Loaded);

}  // namespace vantry
