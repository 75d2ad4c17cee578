/*
 * Converts between a history record and its fixed block of bytes. Numbers are assembled byte by
 * byte, so the layout does not depend on the machine's byte order, and texts carry their length in
 * front. Encoding and decoding branch on the kind in the same way; a field added to one has to be
 * added to the other at the same offset. Neither reports an error: an unknown kind is passed
 * through for the caller to judge.
 */
#include "core/HistoryRecord.h"

#include <algorithm>
#include <bit>

namespace vantry {

namespace {

namespace f = record_field;

// UTF-8 continuation bytes have 10 as their top two bits, 0x80 to 0xBF.
bool IsContinuation(std::uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// Bytes of the character a lead byte starts; 0 for a byte that cannot start one.
std::size_t SequenceLength(std::uint8_t lead) {
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 0;
}

void PutU64(RecordBytes& out, std::size_t at, std::uint64_t v) {
    for (std::size_t i = 0; i < 8; ++i)
        out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t GetU64(std::span<const std::uint8_t, kHistoryRecordSize> in, std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i)
        v |= std::uint64_t{in[at + i]} << (8 * i);
    return v;
}

void PutTime(RecordBytes& out, std::size_t at, TimeStamp t) {
    // Copies the bit pattern, so a time comes back exactly as it was saved. bit_cast compiles only
    // while TimeStamp is eight bytes wide.
    PutU64(out, at, std::bit_cast<std::uint64_t>(t));
}

TimeStamp GetTime(std::span<const std::uint8_t, kHistoryRecordSize> in, std::size_t at) {
    return std::bit_cast<TimeStamp>(GetU64(in, at));
}

void PutText(RecordBytes& out, std::size_t at, std::size_t fieldSize, std::string_view text) {
    // One byte of the field is taken by the length. The largest field, Name with 256 bytes, leaves
    // 255, which still fits into that byte. The unused rest stays zero because EncodeRecord starts
    // from a zeroed block.
    const std::string_view cut = CutUtf8(text, fieldSize - 1);
    out[at] = static_cast<std::uint8_t>(cut.size());
    std::copy(cut.begin(), cut.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 1));
}

std::string GetText(std::span<const std::uint8_t, kHistoryRecordSize> in, std::size_t at,
                    std::size_t fieldSize) {
    // Keeps a damaged length inside its field: a length byte of 200 in the 17-byte IP field is
    // read as 16.
    const std::size_t length = std::min<std::size_t>(in[at], fieldSize - 1);
    const auto* first = in.data() + at + 1;
    return std::string(first, first + length);
}

std::uint8_t Flag(bool b) {
    return b ? 1 : 0;
}

}  // namespace

std::string_view CutUtf8(std::string_view text, std::size_t maxBytes) {
    // Past this point the text is longer than maxBytes, so the byte at the cut exists and can be
    // examined.
    if (text.size() <= maxBytes)
        return text;
    std::size_t cut = maxBytes;
    const auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    // Example: "abc" and the euro sign (E2 82 AC) with maxBytes 4. Byte 4 is 82, a continuation;
    // one step back stands E2, which starts three bytes, so the cut moves to 3 and "abc" remains.
    if (IsContinuation(byteAt(cut))) {
        // The first dropped byte continues a character: drop that character's start too, provided
        // it really is a character that reaches over the cut.
        for (std::size_t back = 1; back <= 3 && back <= cut; ++back) {
            const std::size_t p = cut - back;
            if (IsContinuation(byteAt(p)))
                continue;
            // A character that ends before the cut does not reach over it, so the continuation
            // byte at the cut is a stray one and the cut stays.
            if (SequenceLength(byteAt(p)) > back)
                cut = p;
            break;
        }
    }
    return text.substr(0, cut);
}

RecordBytes EncodeRecord(const HistoryRecord& r) {
    RecordBytes out{};
    PutText(out, f::kName, f::kNameSize, r.Name);
    const auto kind = static_cast<std::uint32_t>(r.Kind);
    for (std::size_t i = 0; i < 4; ++i)
        out[f::kKind + i] = static_cast<std::uint8_t>(kind >> (8 * i));

    if (r.Kind == static_cast<std::int32_t>(RecordKind::Computer)) {
        // The password field stays empty whatever the record holds: no password is ever stored
        // in the clear.
        out[f::kViaAgent] = Flag(r.ViaAgent);
        return out;
    }
    // An unknown kind gets only its name and number; everything else stays zero.
    if (!r.KindIsKnown())
        return out;

    PutTime(out, f::kEnterTime, r.EnterTime);
    PutTime(out, f::kExitTime, r.ExitTime);
    out[f::kIsDiskShare] = Flag(r.IsDiskShare);
    out[f::kEnterStatus] = static_cast<std::uint8_t>(r.EnterStatus);
    out[f::kExitStatus] = static_cast<std::uint8_t>(r.ExitStatus);
    if (r.Kind == static_cast<std::int32_t>(RecordKind::User)) {
        PutText(out, f::kUserName, f::kUserNameSize, r.UserName);
        PutText(out, f::kIP, f::kIPSize, r.IP);
        PutText(out, f::kHostName, f::kHostNameSize, r.HostName);
        out[f::kHasWhois] = Flag(r.HasWhois);
        out[f::kHasTraceRoute] = Flag(r.HasTraceRoute);
    }
    return out;
}

HistoryRecord DecodeRecord(std::span<const std::uint8_t, kHistoryRecordSize> in) {
    HistoryRecord r;
    std::uint32_t kind = 0;
    for (std::size_t i = 0; i < 4; ++i)
        kind |= std::uint32_t{in[f::kKind + i]} << (8 * i);
    // Assembled unsigned and converted last, so a damaged value may come out negative, which
    // KindIsKnown rejects.
    r.Kind = static_cast<std::int32_t>(kind);
    r.Name = GetText(in, f::kName, f::kNameSize);

    if (r.Kind == static_cast<std::int32_t>(RecordKind::Computer)) {
        r.Password = GetText(in, f::kPassword, f::kPasswordSize);
        r.ViaAgent = in[f::kViaAgent] != 0;
        return r;
    }
    // Returns with the defaults in place; LoadHistory sees the kind and treats the file as
    // damaged.
    if (!r.KindIsKnown())
        return r;

    r.EnterTime = GetTime(in, f::kEnterTime);
    r.ExitTime = GetTime(in, f::kExitTime);
    r.IsDiskShare = in[f::kIsDiskShare] != 0;
    r.EnterStatus = ConnectionStatus{in[f::kEnterStatus]};
    r.ExitStatus = ConnectionStatus{in[f::kExitStatus]};
    if (r.Kind == static_cast<std::int32_t>(RecordKind::User)) {
        r.UserName = GetText(in, f::kUserName, f::kUserNameSize);
        r.IP = GetText(in, f::kIP, f::kIPSize);
        r.HostName = GetText(in, f::kHostName, f::kHostNameSize);
        r.HasWhois = in[f::kHasWhois] != 0;
        r.HasTraceRoute = in[f::kHasTraceRoute] != 0;
    }
    return r;
}

}  // namespace vantry
