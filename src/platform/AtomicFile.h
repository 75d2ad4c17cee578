#pragma once
// Replacing files so that a crash or power loss leaves the old content or the new, never a torn
// file: write aside in the same folder (path + ".new"), flush to disk, rename over.
//
// Several files that belong together (the history's pair) are replaced as one:
//   1. every new file is written aside and flushed;
//   2. every old file gets a second name, path + ".old" (a hard link; a copy where the file
//      system has none);
//   3. the marker file is written and flushed: from here on an interruption is undone;
//   4. the new files are renamed over the old ones, one after the other;
//   5. the marker is removed (the new files now stand), then the ".old" names.
// A failure during 4 puts the old files back at once. A crash is mended by RecoverTogether at
// the next start: with the marker there, every ".old" file goes back to its name (and a file that
// had none before is removed); without it, whatever lies aside is left over and removed.
//
// Run as root on files in another user's folder, new files go to the owner of the file they
// replace (or of the folder), so that user can still read them afterwards.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantry {

// Writes path + ".new" and flushes it to disk; on failure nothing of it stays behind. error, when
// given, receives the reason.
bool WriteAside(const std::string& path, std::string_view content, std::string* error = nullptr);
// Renames path + ".new" over path and flushes the folder.
bool CommitAside(const std::string& path, std::string* error = nullptr);
void DiscardAside(const std::string& path);

// WriteAside then CommitAside.
bool WriteFileAtomically(const std::string& path, std::string_view content, std::string* error = nullptr);

// The actions of ReplaceTogether, in their order.
enum class ReplaceStep {
    WriteAside,  // one new file (index) is written beside the old one
    KeepOld,     // one old file (index) gets its ".old" name
    Mark,        // the marker is written
    Rename,      // one new file (index) is renamed over the old one
    Unmark,      // the marker is removed: the new files stand
    Cleanup,     // the ".old" names are removed
};

// Called before each action; false makes that action fail as if the system had refused it.
// For tests that stop or kill a replacement at a chosen point.
using ReplaceHook = std::function<bool(ReplaceStep step, std::size_t index)>;

struct FileContent {
    std::string Name;  // a plain file name inside the folder
    std::string_view Content;
};

// Replaces the files in folder as one (see above). A marker left by an earlier interrupted
// replacement is mended first. False, with the reason in error, when the old files are kept.
bool ReplaceTogether(const std::string& folder, const std::vector<FileContent>& files,
                     const std::string& marker, std::string* error = nullptr, const ReplaceHook& hook = {});

// Mends what an interrupted ReplaceTogether of these names left in folder. False, with the
// reason, when the old files could not be put back; the marker then stays for the next try.
bool RecoverTogether(const std::string& folder, const std::vector<std::string>& names,
                     const std::string& marker, std::string* error = nullptr);

}  // namespace vantry
