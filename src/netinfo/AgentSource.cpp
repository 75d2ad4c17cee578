/*
 * Turns each operation of an information source into a text command for the agent and checks the
 * answer before handing it on. Counts and result codes pass through Number and then Listing,
 * Release or KickUser, which call Distrust on values outside their rules; texts pass through Reply
 * and stay in reply_. A caller runs an Init, reads entries by index and ends with the matching
 * Exit. The running total in entries_ spans the listings of one object, so a new read needs a new
 * object.
 */
#include "netinfo/AgentSource.h"

#include <algorithm>
#include <charconv>

#include "platform/AgentStream.h"
#include "platform/NetSource.h"
#include "platform/NetString.h"

namespace vantry {

namespace {

// Separates the fields of a command that carries more than one, as FilesInit and KickUser do.
constexpr char kCR = '\r';

// What each listing may answer besides its count, as its callers meet it: these and nothing else.
// A share listing: offline (5, 53, 65, 2351), kept as it was (2114, 2214, retry), through the
// agent (124).
constexpr std::int32_t kShareErrors[] = {
    -neterr::kAccessDenied,    -neterr::kBadNetPath,        -neterr::kNetAccessDenied,
    -neterr::kInvalidComputer, -neterr::kServiceNotStarted, -neterr::kSystemNetError,
    -neterr::kRetry,           -neterr::kInvalidLevel};

// Index 3 with "ShareName" gives the command "ShareName3"; the index is sent as the caller gave
// it, without a range check.
std::string WithIndex(const char* word, std::int32_t index) {
    return word + std::to_string(index);
}

}  // namespace

// "12" gives 12 and "-5" gives -5, but "12x", "+5" and "3000000000", which does not fit 32 bits,
// all give 0. The reply stays in a local string, so a text returned earlier by Reply remains
// valid.
std::int32_t AgentSource::Number(const std::string& command) {
    const std::string reply = StreamRequest(stream_, command);
    std::int32_t v = 0;
    const char* end = reply.data() + reply.size();
    auto [p, ec] = std::from_chars(reply.data(), end, v);
    if (ec != std::errc() || p != end)
        return 0;
    return v;
}

// Only the part before the first CR is quoted, which keeps the message on one line: a FilesInit
// command shows its user but not its path.
void AgentSource::Distrust(const std::string& command, std::int32_t answer, const char* because) {
    if (stream_ != nullptr)
        stream_->Distrust("\"" + command.substr(0, command.find('\r')) + "\" answered " +
                          std::to_string(answer) + ", " + because);
}

// The bound on one count is tested first, so entries_ grows by at most kMaxAgentCount per call.
std::int32_t AgentSource::Listing(const std::string& command, std::span<const std::int32_t> errors,
                                  std::int32_t instead) {
    const std::int32_t v = Number(command);
    if (v > kMaxAgentCount) {
        Distrust(command, v, "more entries than any listing holds");
        return instead;
    }
    if (v < 0 && std::find(errors.begin(), errors.end(), v) == errors.end()) {
        Distrust(command, v, "a result no source gives");
        return instead;
    }
    // The total is never lowered, not even by an Exit. With the default limit, ten listings of
    // 100000 entries reach exactly 1000000 and pass; an eleventh with one entry is refused. A
    // count of 0 skips this test and still passes.
    if (v > 0 && (entries_ += v) > maxEntries_) {
        Distrust(command, v, "more entries in one read than any server lists");
        return instead;
    }
    return v;
}

std::int32_t AgentSource::Release(const std::string& command) {
    const std::int32_t v = Number(command);
    if (v != 0)
        Distrust(command, v, "not 0");
    return 0;
}

// The pointer leads into reply_, so the next text request invalidates it; copy the text with
// ReadText before asking for another.
NetString AgentSource::Reply(const std::string& command) {
    reply_ = StreamRequest(stream_, command);
    return reply_.c_str();
}

void AgentSource::ReadText(NetString s, std::string& into) const {
    // Compares addresses, not contents: only the pointer Reply handed out has a known length, so a
    // zero byte inside the reply survives. Any other pointer is read up to its zero byte.
    if (s == reply_.c_str())
        into.assign(reply_);
    else if (s == nullptr)
        into.clear();
    else
        into.assign(s);
}

bool AgentSource::TextIs(NetString s, std::string_view text) const {
    // The same address test as in ReadText, so both agree on what a reply contains; a null string
    // equals only an empty text.
    if (s == reply_.c_str())
        return text == reply_;
    return s == nullptr ? text.empty() : text == std::string_view(s);
}

std::int32_t AgentSource::SharesInit(NetString) {
    return Listing("SharesInit", kShareErrors, -neterr::kBadNetPath);
}

NetString AgentSource::ShareName(std::int32_t i) {
    return Reply(WithIndex("ShareName", i));
}

NetString AgentSource::SharePath(std::int32_t i) {
    return Reply(WithIndex("SharePath", i));
}

NetString AgentSource::ShareRemark(std::int32_t i) {
    Reply(WithIndex("ShareRemark", i));
    // Cleared in reply_ itself, not just in the returned value, because ReadText and TextIs go
    // back to reply_ for its contents.
    if (reply_ == "\r")
        reply_.clear();
    return reply_.c_str();
}

std::uint16_t AgentSource::ShareType(std::int32_t i) {
    // Keeps the low 16 bits: a reply of 65537 becomes 1.
    return static_cast<std::uint16_t>(Number(WithIndex("ShareType", i)));
}

std::int32_t AgentSource::SharesExit() {
    return Release("SharesExit");
}

std::int32_t AgentSource::ConnectionsInit(NetString, NetString share) {
    // Offline (5), kept as it was (retry), a share gone since its listing (2310).
    static constexpr std::int32_t kErrors[] = {-neterr::kAccessDenied, -neterr::kRetry,
                                               -neterr::kShareNotFound};
    // The share name follows the word directly, so "Data" is asked as "ConnectionsInitData". A
    // distrusted answer becomes access denied, one of the errors accepted above.
    return Listing("ConnectionsInit" + FromNetString(share), kErrors, -neterr::kAccessDenied);
}

NetString AgentSource::ConnectionName(std::int32_t i) {
    return Reply(WithIndex("ConnectionName", i));
}

NetString AgentSource::ConnectionUserName(std::int32_t i) {
    return Reply(WithIndex("ConnectionUserName", i));
}

std::int32_t AgentSource::ConnectionsExit() {
    return Release("ConnectionsExit");
}

std::int32_t AgentSource::FilesInit(NetString, NetString user, NetString path) {
    // Passed over (5, 53, 2114, 2214) or kept as it was (retry).
    static constexpr std::int32_t kErrors[] = {-neterr::kAccessDenied, -neterr::kBadNetPath,
                                               -neterr::kServiceNotStarted, -neterr::kSystemNetError,
                                               -neterr::kRetry};
    // User "ann" and path "/srv/a" are sent as "FilesInitann", a CR and "/srv/a"; the CR marks
    // where the user ends.
    return Listing("FilesInit" + FromNetString(user) + kCR + FromNetString(path), kErrors,
                   -neterr::kBadNetPath);
}

NetString AgentSource::FilePath(std::int32_t i) {
    return Reply(WithIndex("FilePath", i));
}

NetString AgentSource::FileUser(std::int32_t i) {
    return Reply(WithIndex("FileUser", i));
}

NetString AgentSource::FileShare(std::int32_t i) {
    return Reply(WithIndex("FileShare", i));
}

std::int32_t AgentSource::FilesExit() {
    return Release("FilesExit");
}

std::int32_t AgentSource::SessionsInit(NetString) {
    // Sessions accept the same errors as shares and fall back to the same bad-path error.
    return Listing("SessionsInit", kShareErrors, -neterr::kBadNetPath);
}

std::int32_t AgentSource::SessionId(std::int32_t i) {
    return Number(WithIndex("SessionId", i));
}

NetString AgentSource::SessionUser(std::int32_t i) {
    return Reply(WithIndex("SessionUser", i));
}

NetString AgentSource::SessionUserName(std::int32_t i) {
    return Reply(WithIndex("SessionUserName", i));
}

std::int32_t AgentSource::SessionsExit() {
    return Release("SessionsExit");
}

std::int32_t AgentSource::KickUser(NetString, NetString client, NetString user, std::int16_t key) {
    // 0 or a positive error number; a negative one is no answer a disconnection gives.
    const std::string command =
        "KickUser" + FromNetString(client) + kCR + FromNetString(user) + kCR + std::to_string(key);
    // Unlike in a listing, a positive number is an error code here and not a count, so it goes
    // back unchanged and the entry limits do not apply. The substitute for a negative answer is
    // positive for the same reason.
    const std::int32_t v = Number(command);
    if (v >= 0)
        return v;
    Distrust(command, v, "a result no source gives");
    return neterr::kSystemNetError;
}

}  // namespace vantry
