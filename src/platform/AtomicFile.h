#pragma once
// Replacing a file so that a crash or power loss leaves the old content or the new, never a torn
// file: write aside in the same folder, flush to disk, rename over.
#include <string>
#include <string_view>

namespace vantry {

bool WriteFileAtomically(const std::string& path, std::string_view content);

}  // namespace vantry
