#pragma once
// The direct network-management source: listings of shares, connections, open files and
// sessions, and closing a session. Each listing is a result set: Init opens it (a count or a
// negative error), getters read entry i, Exit releases it. One set of each kind at a time.
//
// Net strings are UTF-8 here; a null pointer is the null net string (for a computer name: the
// local computer). String getters return a pointer into the current set, valid until its next
// Init or Exit, or null when there is nothing (an index out of range included).
#include <cstdint>
#include <string>
#include <string_view>

namespace vantry {

using NetString = const char*;

class INetSource {
  public:
    virtual ~INetSource() = default;

    // True for the NT family (share paths, per-connection files, sessions closed by name).
    virtual bool IsNT() const = 0;

    virtual std::int32_t SharesInit(NetString computer) = 0;
    virtual NetString ShareName(std::int32_t index) = 0;
    virtual NetString SharePath(std::int32_t index) = 0;
    virtual NetString ShareRemark(std::int32_t index) = 0;
    virtual std::uint16_t ShareType(std::int32_t index) = 0;  // 65535 out of range
    virtual std::int32_t SharesExit() = 0;

    virtual std::int32_t ConnectionsInit(NetString computer, NetString share) = 0;
    virtual NetString ConnectionName(std::int32_t index) = 0;
    virtual NetString ConnectionUserName(std::int32_t index) = 0;
    virtual std::int32_t ConnectionsExit() = 0;

    virtual std::int32_t FilesInit(NetString computer, NetString user, NetString path) = 0;
    virtual NetString FilePath(std::int32_t index) = 0;
    virtual NetString FileUser(std::int32_t index) = 0;
    virtual NetString FileShare(std::int32_t index) = 0;
    virtual std::int32_t FilesExit() = 0;

    virtual std::int32_t SessionsInit(NetString computer) = 0;
    virtual std::int32_t SessionId(std::int32_t index) = 0;
    virtual NetString SessionUser(std::int32_t index) = 0;
    virtual NetString SessionUserName(std::int32_t index) = 0;
    virtual std::int32_t SessionsExit() = 0;

    // 0 when the session was closed, otherwise a positive error number.
    virtual std::int32_t KickUser(NetString computer, NetString client, NetString user, std::int16_t key) = 0;

    // Why the last listing answered -kRetry, for the log; "" when the source does not say.
    virtual std::string LastProblem() const { return {}; }

    // A string this source has just returned, as text. The system's strings go through
    // FromNetString (broken bytes read as empty); a source whose strings are text already (an
    // agent's replies) gives them whole. ReadText is the same into a string the caller keeps, so
    // that a poll reading thousands of names reuses one buffer instead of allocating each.
    std::string TextOf(NetString s) const;
    virtual void ReadText(NetString s, std::string& into) const;
    // Whether ReadText would give `text` for `s`, without copying it (a listing read again is
    // compared with the one before). A source that reads its texts its own way says so here too.
    virtual bool TextIs(NetString s, std::string_view text) const;
};

// Error numbers of the network-management functions used across the program.
namespace neterr {
constexpr std::int32_t kAccessDenied = 5;
constexpr std::int32_t kBadNetPath = 53;
constexpr std::int32_t kNetAccessDenied = 65;
constexpr std::int32_t kInvalidLevel = 124;
// The listing could not be read this time (a tool that hung, printed garbage or failed, a
// configuration missing for a moment) and is worth trying again: what was seen before stands.
constexpr std::int32_t kRetry = 1237;
constexpr std::int32_t kServiceNotStarted = 2114;
constexpr std::int32_t kSystemNetError = 2214;
constexpr std::int32_t kShareNotFound = 2310;
constexpr std::int32_t kClientNameNotFound = 2312;
constexpr std::int32_t kInvalidComputer = 2351;
}  // namespace neterr

}  // namespace vantry
