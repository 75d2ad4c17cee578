#pragma once
// The program's own files as the tests write and read them: settings under which nothing
// happens by itself, and the records of a history file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/HistoryRecord.h"

namespace vantry::test {

// Nobody is disconnected, a new connection neither sounds nor pops the window up, and nothing is
// written to the session's autostart folder. Ends inside [Options], so more options may follow.
inline constexpr const char* kQuietSettings =
    "[Kick]\r\nWhoToKick=0\r\n[Options]\r\nLaunch=0\r\nSiren=0\r\nPopup=0\r\n";

// The whole records of a history file's bytes, in file order (a cut record at the end is left out).
inline std::vector<HistoryRecord> HistoryRecordsOf(const std::string& bytes) {
    std::vector<HistoryRecord> records;
    for (std::size_t at = 0; at + kHistoryRecordSize <= bytes.size(); at += kHistoryRecordSize) {
        records.push_back(DecodeRecord(std::span<const std::uint8_t, kHistoryRecordSize>(
            reinterpret_cast<const std::uint8_t*>(bytes.data() + at), kHistoryRecordSize)));
    }
    return records;
}

}  // namespace vantry::test
