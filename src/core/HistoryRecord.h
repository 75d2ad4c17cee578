#pragma once
// One record of the history file: a fixed 426-byte block, little-endian numbers, IEEE doubles,
// texts as a length byte followed by the bytes, padded to the field's size.
//
//   offset size  field                                   kinds
//        0    8  EnterTime                               1 2 3
//        8    8  ExitTime                                1 2 3
//       16  256  Name (up to 255 bytes)                  all
//      272   31  Password (up to 30)                     0
//      303   31  UserName (up to 30)                     1
//      334   17  IP (up to 16)                           1
//      351   65  HostName (up to 64)                     1
//      416    1  IsDiskShare                             1 2 3
//      417    4  kind, signed 32-bit                     all
//      421    1  EnterStatus                             1 2 3
//      422    1  ExitStatus                              1 2 3
//      423    1  HasWhois                                1
//      424    1  HasTraceRoute                           1
//      425    1  ViaAgent                                0
//
// Bytes a kind does not carry are written as zero and ignored when read. Texts are UTF-8; one
// longer than its field is cut on a character boundary, and a length byte above the field's
// capacity is read as the capacity.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/Server.h"
#include "platform/Clock.h"

namespace vantry {

inline constexpr std::size_t kHistoryRecordSize = 426;

enum class RecordKind : std::int32_t { Computer = 0, User = 1, Share = 2, File = 3 };

namespace record_field {
constexpr std::size_t kEnterTime = 0;
constexpr std::size_t kExitTime = 8;
constexpr std::size_t kName = 16, kNameSize = 256;
constexpr std::size_t kPassword = 272, kPasswordSize = 31;
constexpr std::size_t kUserName = 303, kUserNameSize = 31;
constexpr std::size_t kIP = 334, kIPSize = 17;
constexpr std::size_t kHostName = 351, kHostNameSize = 65;
constexpr std::size_t kIsDiskShare = 416;
constexpr std::size_t kKind = 417;
constexpr std::size_t kEnterStatus = 421;
constexpr std::size_t kExitStatus = 422;
constexpr std::size_t kHasWhois = 423;
constexpr std::size_t kHasTraceRoute = 424;
constexpr std::size_t kViaAgent = 425;
}  // namespace record_field

// The decoded form. Password is only ever read: a computer record is written with it empty.
// Only the fields the kind carries are meaningful; the rest keep their defaults.
struct HistoryRecord {
    std::int32_t Kind = 0;  // raw, so that a damaged kind can be seen
    TimeStamp EnterTime = 0;
    TimeStamp ExitTime = 0;
    std::string Name;
    std::string Password;
    std::string UserName;
    std::string IP;
    std::string HostName;
    bool IsDiskShare = true;
    ConnectionStatus EnterStatus = ConnectionStatus::LoggedOn;
    ConnectionStatus ExitStatus = ConnectionStatus::LoggedOff;
    bool HasWhois = false;
    bool HasTraceRoute = false;
    bool ViaAgent = false;

    bool KindIsKnown() const { return Kind >= 0 && Kind <= 3; }
};

using RecordBytes = std::array<std::uint8_t, kHistoryRecordSize>;

RecordBytes EncodeRecord(const HistoryRecord& record);
HistoryRecord DecodeRecord(std::span<const std::uint8_t, kHistoryRecordSize> bytes);

// The longest prefix of at most maxBytes bytes that does not end inside a UTF-8 character.
// Bytes that are not well-formed UTF-8 are cut at maxBytes as they are.
std::string_view CutUtf8(std::string_view text, std::size_t maxBytes);

}  // namespace vantry
