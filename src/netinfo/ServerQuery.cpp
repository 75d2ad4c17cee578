#include "netinfo/ServerQuery.h"

#include <charconv>

#include "core/Diagnostic.h"
#include "core/Server.h"
#include "netinfo/LocalNetAdapter.h"
#include "netinfo/NetString.h"
#include "platform/AgentStream.h"

namespace vantry {

namespace {

constexpr char kCR = '\r';

std::string Agent(TServer& s, std::string command) {
    return StreamRequest(s.AgentStream.get(), command);
}

std::string WithIndex(const char* word, std::int32_t index) {
    return word + std::to_string(index);
}

// A reply that is not a whole signed decimal number, the empty reply included, counts as 0.
std::int32_t ReplyNumber(const std::string& reply) {
    std::int32_t v = 0;
    const char* end = reply.data() + reply.size();
    auto [p, ec] = std::from_chars(reply.data(), end, v);
    if (ec != std::errc() || p != end)
        return 0;
    return v;
}

}  // namespace

std::int32_t SharesInit(TServer& s, NetString computer) {
    if (!s.ViaAgent)
        return LocalNetAdapter().SharesInit(computer);
    return ReplyNumber(Agent(s, "SharesInit"));
}

std::string ShareName(TServer& s, std::int32_t i) {
    if (!s.ViaAgent)
        return FromNetString(LocalNetAdapter().ShareName(i));
    return Agent(s, WithIndex("ShareName", i));
}

std::string SharePath(TServer& s, std::int32_t i) {
    if (!s.ViaAgent)
        return FromNetString(LocalNetAdapter().SharePath(i));
    return Agent(s, WithIndex("SharePath", i));
}

std::string ShareRemark(TServer& s, std::int32_t i) {
    if (!s.ViaAgent)
        return FromNetString(LocalNetAdapter().ShareRemark(i));
    std::string reply = Agent(s, WithIndex("ShareRemark", i));
    return reply == "\r" ? std::string() : reply;
}

std::uint16_t ShareType(TServer& s, std::int32_t i) {
    if (!s.ViaAgent)
        return LocalNetAdapter().ShareType(i);
    return static_cast<std::uint16_t>(ReplyNumber(Agent(s, WithIndex("ShareType", i))));
}

std::int32_t SharesExit(TServer& s) {
    if (!s.ViaAgent)
        return LocalNetAdapter().SharesExit();
    return ReplyNumber(Agent(s, "SharesExit"));
}

std::int32_t ConnectionsInit(TServer& s, NetString computer, NetString share) {
    if (!s.ViaAgent)
        return LocalNetAdapter().ConnectionsInit(computer, share);
    return ReplyNumber(Agent(s, "ConnectionsInit" + FromNetString(share)));
}

std::string ConnectionName(TServer& s, std::int32_t i) {
    if (!s.ViaAgent)
        return FromNetString(LocalNetAdapter().ConnectionName(i));
    return Agent(s, WithIndex("ConnectionName", i));
}

std::string ConnectionUserName(TServer& s, std::int32_t i) {
    if (!s.ViaAgent)
        return FromNetString(LocalNetAdapter().ConnectionUserName(i));
    return Agent(s, WithIndex("ConnectionUserName", i));
}

std::int32_t ConnectionsExit(TServer& s) {
    if (!s.ViaAgent)
        return LocalNetAdapter().ConnectionsExit();
    return ReplyNumber(Agent(s, "ConnectionsExit"));
}

std::int32_t FilesInit(TServer& s, NetString computer, NetString user, NetString path) {
    if (!s.ViaAgent)
        return LocalNetAdapter().FilesInit(computer, user, path);
    return ReplyNumber(Agent(s, "FilesInit" + FromNetString(user) + kCR + FromNetString(path)));
}

std::string FilePath(TServer& s, std::int32_t i) {
    if (!s.ViaAgent)
        return FromNetString(LocalNetAdapter().FilePath(i));
    return Agent(s, WithIndex("FilePath", i));
}

std::string FileUser(TServer& s, std::int32_t i) {
    if (!s.ViaAgent)
        return FromNetString(LocalNetAdapter().FileUser(i));
    return Agent(s, WithIndex("FileUser", i));
}

std::string FileShare(TServer& s, std::int32_t i) {
    if (!s.ViaAgent)
        return FromNetString(LocalNetAdapter().FileShare(i));
    return Agent(s, WithIndex("FileShare", i));
}

std::int32_t FilesExit(TServer& s) {
    if (!s.ViaAgent)
        return LocalNetAdapter().FilesExit();
    return ReplyNumber(Agent(s, "FilesExit"));
}

std::int32_t SessionsInit(TServer& s, NetString computer) {
    if (!s.ViaAgent)
        return LocalNetAdapter().SessionsInit(computer);
    return ReplyNumber(Agent(s, "SessionsInit"));
}

std::int32_t SessionId(TServer& s, std::int32_t i) {
    if (!s.ViaAgent)
        return LocalNetAdapter().SessionId(i);
    return ReplyNumber(Agent(s, WithIndex("SessionId", i)));
}

std::string SessionUser(TServer& s, std::int32_t i) {
    if (!s.ViaAgent)
        return FromNetString(LocalNetAdapter().SessionUser(i));
    return Agent(s, WithIndex("SessionUser", i));
}

std::string SessionUserName(TServer& s, std::int32_t i) {
    if (!s.ViaAgent)
        return FromNetString(LocalNetAdapter().SessionUserName(i));
    return Agent(s, WithIndex("SessionUserName", i));
}

std::int32_t SessionsExit(TServer& s) {
    if (!s.ViaAgent)
        return LocalNetAdapter().SessionsExit();
    return ReplyNumber(Agent(s, "SessionsExit"));
}

std::int32_t KickUser(TServer& s, NetString computer, NetString client, NetString user, std::int16_t key) {
    if (!s.ViaAgent)
        return LocalNetAdapter().KickUser(computer, client, user, key);
    return ReplyNumber(
        Agent(s, "KickUser" + FromNetString(client) + kCR + FromNetString(user) + kCR + std::to_string(key)));
}

void ResolveConnectionUser(const ServerChain& servers, NetString computer, std::string& clientName,
                           std::string& userName) {
    userName = kNotKnown;
    ServerNodeT* node = FindServerNode(servers, FromNetString(computer));
    if (node == nullptr || !node->Server)
        return;
    TServer& s = *node->Server;
    const std::int32_t n = SessionsInit(s, computer);
    for (std::int32_t i = 0; i < n; ++i) {
        const std::string sessionUser = SessionUser(s, i);
        if (sessionUser == clientName) {
            userName = SessionUserName(s, i);
            break;
        }
        const std::string sessionUserName = SessionUserName(s, i);
        if (sessionUserName == clientName) {
            clientName = sessionUser;
            userName = sessionUserName;
            break;
        }
    }
    if (n >= 0 && SessionsExit(s) == -1)
        throw DiagnosticFailure("Debug: SessionsExit");
}

}  // namespace vantry
