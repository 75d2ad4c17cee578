#pragma once
// The one-entry-a-line data files of the lists (program list, IP filter list): lines end in
// CR LF, the file is replaced whole. What is read comes from a file anybody with the user's
// rights may have written, so it is bounded.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vantry {

inline constexpr std::size_t kMaxDataLines = 10000;
inline constexpr std::size_t kMaxDataLineLength = 4096;

// The lines in file order (CR LF or LF); nullopt when the file cannot be opened. Lines longer
// than kMaxDataLineLength are dropped (a cut path or pattern would be another one), and reading
// stops after kMaxDataLines lines.
std::optional<std::vector<std::string>> ReadDataLines(const std::string& path);

// Every line followed by CR LF, written aside and renamed; an empty list gives an empty file.
bool WriteDataLines(const std::string& path, const std::vector<std::string>& lines);

}  // namespace vantry
