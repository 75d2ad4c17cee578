/*
 * Turns the text of a client's request into a call on the INetSource and the result into reply
 * text. CommandOfBlock cuts the text out of a block, AgentSession::Answer has it parsed by
 * ParseAgentRequest and picks the call, and FrameAgentReply gives the answer its wire form. A
 * session stores nothing from one request to the next, so what an Init call prepares for the later
 * getters is the source's to keep. Indexes are passed on as they came, with no range check here.
 */
#include "agent/AgentRequest.h"

#include <charconv>
#include <cstring>

#include "platform/ClientAddress.h"
#include "platform/HostNameResolver.h"

namespace vantry {

namespace {

// What may follow a command word: nothing at all, one whole number, or free text, which may be
// empty.
enum class Takes : std::uint8_t { Nothing, Index, Text };

struct Word {
    const char* text;
    AgentCommand command;
    Takes takes;
};

// The order of the entries does not matter, since the longest match wins. Each command has a
// single word and Unknown has none, which AgentCommandWord relies on.
constexpr Word kWords[] = {
    {"SharesInit", AgentCommand::SharesInit, Takes::Nothing},
    {"ShareName", AgentCommand::ShareName, Takes::Index},
    {"SharePath", AgentCommand::SharePath, Takes::Index},
    {"ShareRemark", AgentCommand::ShareRemark, Takes::Index},
    {"ShareType", AgentCommand::ShareType, Takes::Index},
    {"SharesExit", AgentCommand::SharesExit, Takes::Nothing},
    {"ConnectionsInit", AgentCommand::ConnectionsInit, Takes::Text},
    {"ConnectionName", AgentCommand::ConnectionName, Takes::Index},
    {"ConnectionUserName", AgentCommand::ConnectionUserName, Takes::Index},
    {"ConnectionsExit", AgentCommand::ConnectionsExit, Takes::Nothing},
    {"FilesInit", AgentCommand::FilesInit, Takes::Text},
    {"FilePath", AgentCommand::FilePath, Takes::Index},
    {"FileUser", AgentCommand::FileUser, Takes::Index},
    {"FileShare", AgentCommand::FileShare, Takes::Index},
    {"FilesExit", AgentCommand::FilesExit, Takes::Nothing},
    {"SessionsInit", AgentCommand::SessionsInit, Takes::Nothing},
    {"SessionId", AgentCommand::SessionId, Takes::Index},
    {"SessionUser", AgentCommand::SessionUser, Takes::Index},
    {"SessionUserName", AgentCommand::SessionUserName, Takes::Index},
    {"SessionsExit", AgentCommand::SessionsExit, Takes::Nothing},
    {"KickUser", AgentCommand::KickUser, Takes::Text},
    {"IPAddress", AgentCommand::IPAddress, Takes::Text},
};

// The status a malformed KickUser gets, without the source being called.
constexpr std::int32_t kInvalidParameter = 87;
constexpr const char* kNotKnownText = "Not known";

// Accepts "-1" but not "+1", " 1" or "1x". A failure may still have changed value ("12x" leaves 12
// there), so only the result tells whether it counts.
bool ParseInt32(std::string_view text, std::int32_t& value) {
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && p == end;
}

// The empty text is the null net string.
NetString Net(const std::string& text) {
    // The pointer borrows the string's own buffer, so the string has to outlive the call it is
    // passed to; the callers use named strings or r.argument for that.
    return text.empty() ? nullptr : text.c_str();
}
std::string Text(NetString s) {
    // Copies the text, so the reply no longer depends on the source's buffer, and turns null into
    // an empty string, as std::string must not be built from null.
    return s != nullptr ? std::string(s) : std::string();
}
std::string Number(std::int64_t n) {
    return std::to_string(n);
}

}  // namespace

// Bytes after the first zero are ignored. A block that starts with a zero gives an empty text, not
// nullopt, and the parser then makes it Unknown.
std::optional<std::string> CommandOfBlock(std::string_view block) {
    const std::size_t zero = block.find('\0');
    if (zero == std::string_view::npos)
        return std::nullopt;
    return std::string(block.substr(0, zero));
}

// Tries every word and keeps the longest that fits. "SessionUserName3" begins with both
// SessionUser (11 characters) and SessionUserName (15); the longer one wins and leaves "3". The
// shorter would leave "Name3", which is no index.
AgentRequest ParseAgentRequest(std::string_view text) {
    const Word* best = nullptr;
    for (const Word& w : kWords) {
        const std::size_t n = std::strlen(w.text);
        // For a text shorter than the word, substr returns just what there is, so the comparison
        // fails without reading past the end.
        if (text.substr(0, n) == w.text && (best == nullptr || n > std::strlen(best->text)))
            best = &w;
    }
    // Starts as Unknown, and the command is set only after the argument has passed its check, so
    // each early return below means an unknown request.
    AgentRequest r;
    if (best == nullptr)
        return r;
    const std::string_view argument = text.substr(std::strlen(best->text));
    switch (best->takes) {
        case Takes::Nothing:
            if (!argument.empty())
                return r;
            break;
        case Takes::Index:
            if (!ParseInt32(argument, r.index))
                return r;
            break;
        case Takes::Text:
            break;
    }
    r.command = best->command;
    r.argument = std::string(argument);
    return r;
}

// The result points to a string literal, so it stays valid and is not to be freed.
const char* AgentCommandWord(AgentCommand command) {
    for (const Word& w : kWords) {
        if (w.command == command)
            return w.text;
    }
    return "";
}

std::string FrameAgentReply(std::string_view text) {
    std::string wire;
    // Room for the text and the two closing CRs, so the string need not grow.
    wire.reserve(text.size() + 2);
    for (char c : text) {
        // A CR inside the text is kept, as it separates the fields of an answer such as the one
        // Address builds.
        if (c != '\0')
            wire.push_back(c);
    }
    wire += "\r\r";
    return wire;
}

// Only references and pointers are kept, so all three objects have to outlive the session.
AgentSession::AgentSession(INetSource& source, IClientAddressSource* addresses, IHostNameResolver* names)
    : source_(source), addresses_(addresses), names_(names) {}

// The answer has two fields with one CR between them, in failure too. Without an address there is
// nothing to look up, so both fields are the fallback text; with an address but no name, only the
// second is.
std::string AgentSession::Address(const std::string& client) {
    const std::string ip = addresses_ != nullptr ? addresses_->AddressOf(client) : std::string();
    if (ip.empty())
        return std::string(kNotKnownText) + '\r' + kNotKnownText;
    std::string name = names_ != nullptr ? names_->HostNameOf(ip, {}) : std::string();
    if (name.empty())
        name = kNotKnownText;
    return ip + '\r' + name;
}

std::string AgentSession::Answer(std::string_view command) {
    const AgentRequest r = ParseAgentRequest(command);
    // Stays 0 for commands that take no index; the getters below can rely on it because a bad
    // index has already made the request Unknown.
    const std::int32_t i = r.index;
    // The agent answers for its own computer: the null computer name everywhere.
    switch (r.command) {
        case AgentCommand::Unknown:
            return {};
        case AgentCommand::SharesInit:
            return Number(source_.SharesInit(nullptr));
        case AgentCommand::ShareName:
            return Text(source_.ShareName(i));
        case AgentCommand::SharePath:
            return Text(source_.SharePath(i));
        case AgentCommand::ShareRemark: {
            // An empty comment goes as a lone CR, which the client reads as empty.
            std::string remark = Text(source_.ShareRemark(i));
            // Once framed this is three CRs, whereas an empty text from the other getters goes out
            // as two.
            return remark.empty() ? std::string("\r") : remark;
        }
        case AgentCommand::ShareType:
            return Number(source_.ShareType(i));
        case AgentCommand::SharesExit:
            return Number(source_.SharesExit());
        case AgentCommand::ConnectionsInit:
            return Number(source_.ConnectionsInit(nullptr, Net(r.argument)));
        case AgentCommand::ConnectionName:
            return Text(source_.ConnectionName(i));
        case AgentCommand::ConnectionUserName:
            return Text(source_.ConnectionUserName(i));
        case AgentCommand::ConnectionsExit:
            return Number(source_.ConnectionsExit());
        case AgentCommand::FilesInit: {
            // The first CR divides user from path: "user1\r/srv" has it at 5, giving "user1" and
            // "/srv". Without a CR, substr(0, npos) takes the whole argument as the user and the
            // path is empty. Empty parts reach the source as null.
            const std::size_t cr = r.argument.find('\r');
            const std::string user = r.argument.substr(0, cr);
            const std::string path = cr == std::string::npos ? std::string() : r.argument.substr(cr + 1);
            return Number(source_.FilesInit(nullptr, Net(user), Net(path)));
        }
        case AgentCommand::FilePath:
            return Text(source_.FilePath(i));
        case AgentCommand::FileUser:
            return Text(source_.FileUser(i));
        case AgentCommand::FileShare:
            return Text(source_.FileShare(i));
        case AgentCommand::FilesExit:
            return Number(source_.FilesExit());
        case AgentCommand::SessionsInit:
            return Number(source_.SessionsInit(nullptr));
        case AgentCommand::SessionId:
            return Number(source_.SessionId(i));
        case AgentCommand::SessionUser:
            return Text(source_.SessionUser(i));
        case AgentCommand::SessionUserName:
            return Text(source_.SessionUserName(i));
        case AgentCommand::SessionsExit:
            return Number(source_.SessionsExit());
        case AgentCommand::KickUser: {
            // Client CR user CR key; anything else is refused rather than read as a success.
            const std::size_t a = r.argument.find('\r');
            // A missing first CR is passed on as npos, so the test of b covers both. Searching
            // from npos + 1 would wrap to 0 and start again at the beginning.
            const std::size_t b = a == std::string::npos ? a : r.argument.find('\r', a + 1);
            std::int32_t key = 0;
            // The range is checked before the cast to 16 bits: without it, 65537 would turn into
            // key 1 and could name a different session.
            if (b == std::string::npos || r.argument.find('\r', b + 1) != std::string::npos ||
                !ParseInt32(std::string_view(r.argument).substr(b + 1), key) || key < INT16_MIN ||
                key > INT16_MAX) {
                return Number(kInvalidParameter);
            }
            // For "pc1\ruser1\r42", a is 3 and b is 9: the client is the first 3 characters, the
            // user the 9 - 3 - 1 = 5 from position 4, and the key 42.
            const std::string client = r.argument.substr(0, a);
            const std::string user = r.argument.substr(a + 1, b - a - 1);
            return Number(source_.KickUser(nullptr, Net(client), Net(user), static_cast<std::int16_t>(key)));
        }
        case AgentCommand::IPAddress:
            return Address(r.argument);
    }
    // Every enumerator returns above, so only a value outside the enum gets here.
    return {};
}

}  // namespace vantry
