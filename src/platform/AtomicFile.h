#pragma once
// Replacing files so that a crash or power loss leaves the old content or the new, never a torn
// file: write aside in the same folder (path + ".new"), flush to disk, rename over.
#include <string>
#include <string_view>

namespace vantry {

// Writes path + ".new" and flushes it to disk; on failure nothing of it stays behind.
bool WriteAside(const std::string& path, std::string_view content);
// Renames path + ".new" over path and flushes the folder.
bool CommitAside(const std::string& path);
void DiscardAside(const std::string& path);

// WriteAside then CommitAside.
bool WriteFileAtomically(const std::string& path, std::string_view content);

}  // namespace vantry
