#pragma once
// The connection history kept between runs: every computer of TreeViewFormer with its users,
// shares and files, as 426-byte records in "Tree.dat" (tree order, no header), and the users'
// whois answers and trace routes in "Whois.dat" (CR LF lines, each attachment closed by a line
// "End Of Whois" or "End Of TraceRoute"). Read once at start-up, written once at the end.
//
// Choices made beyond the plain record format:
// - Saving writes both files aside ("Tree.dat.new", "Whois.dat.new" in the same folder), flushes
//   them to disk and only then renames each over the old one, so a crash or power loss leaves the
//   old history or the new one, never a torn file. When either cannot be written, both old files
//   stay as they are.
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
#include <cstdint>
#include <functional>
#include <string>

namespace vantry {

class ConnectionModel;
class IMessageBox;
struct ServerNodeT;

inline constexpr const char* kTreeFileName = "Tree.dat";
inline constexpr const char* kWhoisFileName = "Whois.dat";
// Where a save writes before it renames over the real files.
inline constexpr const char* kTreeFileAside = "Tree.dat.new";
inline constexpr const char* kWhoisFileAside = "Whois.dat.new";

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
};

enum class HistoryLoad {
    Created,  // there was no "Tree.dat": an empty one was created
    Loaded,
    Damaged,  // everything read was discarded and the user was told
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
// count, writes both files in folder and releases every object and server list record. Returns
// false when the files could not be written; the old ones are then left in place.
bool SaveHistory(ConnectionModel& model, IConnectionEnder& cycle, const std::string& folder,
                 std::int32_t count, const HistoryHooks& hooks = {});

}  // namespace vantry
