/*
 * Sends each share, connection, file and session query of a computer to whichever source serves it
 * at that moment. The named functions are thin wrappers that pass a lambda to OnSource, which
 * picks the source; text results go through TextOn or TextInto. A listing is opened by its Init
 * call, read by index and released by its Exit call, as ResolveConnectionUser does with sessions.
 * The choice is made anew at each call, so nothing about the source is remembered here between
 * them.
 */
#include "netinfo/ServerQuery.h"

#include "core/Diagnostic.h"
#include "core/Server.h"
#include "netinfo/AgentSource.h"
#include "platform/NetString.h"

namespace vantry {

namespace {

// Runs one operation on the source the computer's operations go to at this call: its agent when
// it is reached through one (the flag may have been set by the call before), else the direct
// source. A string result is read as text by that source's own rule.
template <class Operation>
auto OnSource(TServer& s, Operation op) {
    // A set Listing answers by itself: the hook below is not run, and neither the direct source
    // nor the agent is asked.
    if (s.Listing != nullptr)
        return op(*s.Listing);
    // The hook comes before ViaAgent and the stream are read, so a change it makes to them already
    // counts for this call.
    if (s.Context != nullptr && s.Context->BeforeLiveUse)
        s.Context->BeforeLiveUse(s);
    if (!s.ViaAgent && s.Context != nullptr && s.Context->LocalNetAdapter != nullptr)
        return op(*s.Context->LocalNetAdapter);
    // Without a stream (or without a direct source) this sends nothing and answers empty.
    AgentSource agent(s.ViaAgent ? s.AgentStream.get() : nullptr);
    return op(static_cast<INetSource&>(agent));
}

// Fetching the raw result and turning it into text happen inside one operation, so both use the
// same source. Split into two calls, the second could pick another source and apply the wrong text
// rule.
template <class Getter>
std::string TextOn(TServer& s, Getter get) {
    return OnSource(s, [&](INetSource& source) { return source.TextOf(get(source)); });
}

template <class Getter>
void TextInto(TServer& s, std::string& into, Getter get) {
    OnSource(s, [&](INetSource& source) { source.ReadText(get(source), into); });
}

}  // namespace

// Callers in this code take a result of 0 or more as the number of entries, read them with indexes
// 0 to n - 1 and then call SharesExit. A negative result means there is no listing to release.
std::int32_t SharesInit(TServer& s, NetString computer) {
    return OnSource(s, [&](INetSource& q) { return q.SharesInit(computer); });
}

std::string ShareName(TServer& s, std::int32_t i) {
    return TextOn(s, [&](INetSource& q) { return q.ShareName(i); });
}

void ShareName(TServer& s, std::int32_t i, std::string& into) {
    TextInto(s, into, [&](INetSource& q) { return q.ShareName(i); });
}

std::string SharePath(TServer& s, std::int32_t i) {
    return TextOn(s, [&](INetSource& q) { return q.SharePath(i); });
}

void SharePath(TServer& s, std::int32_t i, std::string& into) {
    TextInto(s, into, [&](INetSource& q) { return q.SharePath(i); });
}

std::string ShareRemark(TServer& s, std::int32_t i) {
    return TextOn(s, [&](INetSource& q) { return q.ShareRemark(i); });
}

std::uint16_t ShareType(TServer& s, std::int32_t i) {
    return OnSource(s, [&](INetSource& q) { return q.ShareType(i); });
}

std::int32_t SharesExit(TServer& s) {
    return OnSource(s, [](INetSource& q) { return q.SharesExit(); });
}

std::int32_t ConnectionsInit(TServer& s, NetString computer, NetString share) {
    return OnSource(s, [&](INetSource& q) { return q.ConnectionsInit(computer, share); });
}

std::string ConnectionName(TServer& s, std::int32_t i) {
    return TextOn(s, [&](INetSource& q) { return q.ConnectionName(i); });
}

void ConnectionName(TServer& s, std::int32_t i, std::string& into) {
    TextInto(s, into, [&](INetSource& q) { return q.ConnectionName(i); });
}

std::string ConnectionUserName(TServer& s, std::int32_t i) {
    return TextOn(s, [&](INetSource& q) { return q.ConnectionUserName(i); });
}

void ConnectionUserName(TServer& s, std::int32_t i, std::string& into) {
    TextInto(s, into, [&](INetSource& q) { return q.ConnectionUserName(i); });
}

std::int32_t ConnectionsExit(TServer& s) {
    return OnSource(s, [](INetSource& q) { return q.ConnectionsExit(); });
}

std::int32_t FilesInit(TServer& s, NetString computer, NetString user, NetString path) {
    return OnSource(s, [&](INetSource& q) { return q.FilesInit(computer, user, path); });
}

std::string FilePath(TServer& s, std::int32_t i) {
    return TextOn(s, [&](INetSource& q) { return q.FilePath(i); });
}

void FilePath(TServer& s, std::int32_t i, std::string& into) {
    TextInto(s, into, [&](INetSource& q) { return q.FilePath(i); });
}

std::string FileUser(TServer& s, std::int32_t i) {
    return TextOn(s, [&](INetSource& q) { return q.FileUser(i); });
}

void FileUser(TServer& s, std::int32_t i, std::string& into) {
    TextInto(s, into, [&](INetSource& q) { return q.FileUser(i); });
}

std::string FileShare(TServer& s, std::int32_t i) {
    return TextOn(s, [&](INetSource& q) { return q.FileShare(i); });
}

void FileShare(TServer& s, std::int32_t i, std::string& into) {
    TextInto(s, into, [&](INetSource& q) { return q.FileShare(i); });
}

std::int32_t FilesExit(TServer& s) {
    return OnSource(s, [](INetSource& q) { return q.FilesExit(); });
}

std::int32_t SessionsInit(TServer& s, NetString computer) {
    return OnSource(s, [&](INetSource& q) { return q.SessionsInit(computer); });
}

std::int32_t SessionId(TServer& s, std::int32_t i) {
    return OnSource(s, [&](INetSource& q) { return q.SessionId(i); });
}

std::string SessionUser(TServer& s, std::int32_t i) {
    return TextOn(s, [&](INetSource& q) { return q.SessionUser(i); });
}

std::string SessionUserName(TServer& s, std::int32_t i) {
    return TextOn(s, [&](INetSource& q) { return q.SessionUserName(i); });
}

std::int32_t SessionsExit(TServer& s) {
    return OnSource(s, [](INetSource& q) { return q.SessionsExit(); });
}

// The arguments and the source's answer pass through unchanged; judging the result is left to the
// caller.
std::int32_t KickUser(TServer& s, NetString computer, NetString client, NetString user, std::int16_t key) {
    return OnSource(s, [&](INetSource& q) { return q.KickUser(computer, client, user, key); });
}

// Goes through OnSource directly because the source already returns finished text, which needs no
// TextOf.
std::string LastProblem(TServer& s) {
    return OnSource(s, [](INetSource& q) { return q.LastProblem(); });
}

// Walks the computer's sessions and stops at the first one whose client or account equals
// clientName. With a session of client "WS1" and account "ANNA", the input "WS1" gives userName
// "ANNA" and leaves clientName alone, while the input "ANNA" gives userName "ANNA" and changes
// clientName to "WS1".
void ResolveConnectionUser(const ServerChain& servers, NetString computer, std::string& clientName,
                           std::string& userName) {
    // Set before anything can return, so an unlisted computer, a failed listing or no match all
    // end with this value and an unchanged clientName.
    userName = kNotKnown;
    ServerNodeT* node = FindServerNode(servers, FromNetString(computer));
    if (node == nullptr || !node->Server)
        return;
    TServer& s = *node->Server;
    const std::int32_t n = SessionsInit(s, computer);
    // A negative n runs the loop zero times, so a failed SessionsInit needs no branch of its own.
    for (std::int32_t i = 0; i < n; ++i) {
        const std::string sessionUser = SessionUser(s, i);
        if (sessionUser == clientName) {
            userName = SessionUserName(s, i);
            break;
        }
        // The account name is fetched only after the client failed to match, which saves a query
        // on a direct hit. Within one session the client match therefore wins over the account
        // match.
        const std::string sessionUserName = SessionUserName(s, i);
        if (sessionUserName == clientName) {
            clientName = sessionUser;
            userName = sessionUserName;
            break;
        }
    }
    // Reached after a break as well as after a full pass, so an opened listing is released either
    // way, also one with 0 entries.
    if (n >= 0 && SessionsExit(s) == -1)
        throw DiagnosticFailure("Debug: SessionsExit");
}

}  // namespace vantry
