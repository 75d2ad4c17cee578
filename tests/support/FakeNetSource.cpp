/*
 * Serves listings of shares, connections, files and sessions from tables that a test fills in, and
 * logs the calls that open, close or kick. An Init call copies the matching entries into a set,
 * the getters read that copy by index, and the Exit call empties it and gives the planned result
 * of the computer that was opened last. There is one set per kind, so a second Init of the same
 * kind replaces the first, while sets of different kinds can be open together. Nothing here is
 * locked.
 */
#include "support/FakeNetSource.h"

#include <algorithm>

namespace vantry::test {

namespace {

// Building a std::string from a null pointer is undefined, so null becomes an empty string; a null
// computer name therefore finds the same entry as an empty one.
std::string Text(NetString s) {
    return s ? std::string(s) : std::string();
}

// The result points into the set itself and holds only until the next Init or Exit of that kind.
// For the same reason the field function must return a reference: a string returned by value would
// be gone before the caller could read it.
template <class T, class F>
NetString Field(const std::vector<T>& set, std::int32_t i, F field) {
    if (i < 0 || static_cast<std::size_t>(i) >= set.size())
        return nullptr;
    return field(set[static_cast<std::size_t>(i)]).c_str();
}

}  // namespace

FakeComputer& FakeNetSource::Of(NetString computer) {
    // A computer not seen before is created here with empty lists, so asking about an unknown name
    // gives a count of 0, not an error.
    return computers[Text(computer)];
}

FakeShare& FakeNetSource::AddShare(const std::string& name, const std::string& path, std::uint16_t type,
                                   const std::string& computer) {
    auto& shares = computers[computer].shares;
    shares.push_back(FakeShare{name, path, "", type, {}});
    // The reference points into a vector, so adding another share to the same computer can
    // invalidate it.
    return shares.back();
}

void FakeNetSource::Connect(const std::string& share, const std::string& client, const std::string& account,
                            const std::string& computer) {
    for (auto& s : computers[computer].shares) {
        if (s.name == share)
            s.connections.push_back({client, account});
    }
    auto& sessions = computers[computer].sessions;
    // A client has one session however many shares it uses. If it connects to two shares under
    // different accounts, the session keeps the first account, while each connection keeps its
    // own.
    const bool known = std::any_of(sessions.begin(), sessions.end(),
                                   [&](const FakeSession& x) { return x.client == client; });
    if (!known)
        sessions.push_back({0, client, account});
}

void FakeNetSource::Disconnect(const std::string& client, const std::string& computer) {
    FakeComputer& c = computers[computer];
    for (auto& s : c.shares) {
        std::erase_if(s.connections, [&](const FakeConnection& x) { return x.client == client; });
    }
    // Only the tables change here. Sets already opened still show the client until their next
    // Init.
    std::erase_if(c.sessions, [&](const FakeSession& x) { return x.client == client; });
}

void FakeNetSource::OpenFile(const std::string& path, const std::string& user, const std::string& share,
                             const std::string& computer) {
    computers[computer].files.push_back({path, user, share});
}

void FakeNetSource::CloseFile(const std::string& path, const std::string& computer) {
    std::erase_if(computers[computer].files, [&](const FakeFile& f) { return f.path == path; });
}

int FakeNetSource::CallCount(const std::string& prefix) const {
    // Finding the prefix at position 0 means the call starts with it: "Shares" counts both
    // SharesInit and SharesExit, while "SharesInit " followed by a name narrows the count to
    // computers starting with that name.
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

std::int32_t FakeNetSource::SharesInit(NetString computer) {
    calls.push_back("SharesInit " + Text(computer));
    FakeComputer& c = Of(computer);
    owner_ = Text(computer);
    // A copy, so that shares added or removed while the set is open do not shift the indexes being
    // read.
    shareSet_ = c.shares;
    // The planned answer replaces only the returned number. The set is filled all the same, so a
    // test can report an error, or a count larger than the set, and the getters still work from
    // the real entries.
    if (c.sharesInit)
        return *c.sharesInit;
    return static_cast<std::int32_t>(shareSet_.size());
}

NetString FakeNetSource::ShareName(std::int32_t i) {
    return Field(shareSet_, i, [](const FakeShare& s) -> const std::string& { return s.name; });
}
NetString FakeNetSource::SharePath(std::int32_t i) {
    return Field(shareSet_, i, [](const FakeShare& s) -> const std::string& { return s.path; });
}
NetString FakeNetSource::ShareRemark(std::int32_t i) {
    return Field(shareSet_, i, [](const FakeShare& s) -> const std::string& { return s.remark; });
}
std::uint16_t FakeNetSource::ShareType(std::int32_t i) {
    // The type is a plain number and cannot be null, so an index outside the set is answered with
    // 65535.
    if (i < 0 || static_cast<std::size_t>(i) >= shareSet_.size())
        return 65535;
    return shareSet_[static_cast<std::size_t>(i)].type;
}

std::int32_t FakeNetSource::SharesExit() {
    calls.push_back("SharesExit");
    shareSet_.clear();
    // The caller passes no computer name on exit; the name remembered by SharesInit picks whose
    // planned result to return.
    return computers[owner_].sharesExit;
}

std::int32_t FakeNetSource::ConnectionsInit(NetString computer, NetString share) {
    calls.push_back("ConnectionsInit " + Text(share));
    FakeComputer& c = Of(computer);
    connOwner_ = Text(computer);
    // Cleared first because an unknown share matches nothing below and would otherwise leave the
    // previous share's connections in place.
    connSet_.clear();
    for (const auto& s : c.shares) {
        if (s.name == Text(share))
            connSet_ = s.connections;
    }
    // The planned answer is looked up by share name, so one share can fail while its neighbours on
    // the same computer list normally.
    if (auto it = c.connectionsInit.find(Text(share)); it != c.connectionsInit.end())
        return it->second;
    return static_cast<std::int32_t>(connSet_.size());
}

NetString FakeNetSource::ConnectionName(std::int32_t i) {
    return Field(connSet_, i, [](const FakeConnection& x) -> const std::string& { return x.client; });
}
NetString FakeNetSource::ConnectionUserName(std::int32_t i) {
    return Field(connSet_, i, [](const FakeConnection& x) -> const std::string& { return x.account; });
}

std::int32_t FakeNetSource::ConnectionsExit() {
    calls.push_back("ConnectionsExit");
    connSet_.clear();
    return computers[connOwner_].connectionsExit;
}

std::int32_t FakeNetSource::FilesInit(NetString computer, NetString user, NetString path) {
    calls.push_back("FilesInit " + Text(user) + "|" + Text(path));
    FakeComputer& c = Of(computer);
    fileOwner_ = Text(computer);
    fileSet_.clear();
    for (const auto& f : c.files) {
        // The NT family lists the files of one account below one folder; 9x lists them all.
        if (nt && user && f.user != user)
            continue;
        if (nt && path && f.path.rfind(path, 0) != 0)
            continue;
        fileSet_.push_back(f);
    }
    if (c.filesInit)
        return *c.filesInit;
    return static_cast<std::int32_t>(fileSet_.size());
}

NetString FakeNetSource::FilePath(std::int32_t i) {
    return Field(fileSet_, i, [](const FakeFile& f) -> const std::string& { return f.path; });
}
NetString FakeNetSource::FileUser(std::int32_t i) {
    return Field(fileSet_, i, [](const FakeFile& f) -> const std::string& { return f.user; });
}
NetString FakeNetSource::FileShare(std::int32_t i) {
    // With nt set, the share is withheld even for a valid index, so callers have to manage with
    // the path alone.
    if (nt)
        return nullptr;
    return Field(fileSet_, i, [](const FakeFile& f) -> const std::string& { return f.share; });
}

std::int32_t FakeNetSource::FilesExit() {
    calls.push_back("FilesExit");
    fileSet_.clear();
    return computers[fileOwner_].filesExit;
}

std::int32_t FakeNetSource::SessionsInit(NetString computer) {
    calls.push_back("SessionsInit " + Text(computer));
    FakeComputer& c = Of(computer);
    sessionOwner_ = Text(computer);
    sessionSet_ = c.sessions;
    if (c.sessionsInit)
        return *c.sessionsInit;
    return static_cast<std::int32_t>(sessionSet_.size());
}

std::int32_t FakeNetSource::SessionId(std::int32_t i) {
    // With nt set the id is 0 for all indexes, valid or not; otherwise -1 marks an index outside
    // the set.
    if (i < 0 || static_cast<std::size_t>(i) >= sessionSet_.size())
        return nt ? 0 : -1;
    return nt ? 0 : sessionSet_[static_cast<std::size_t>(i)].id;
}
NetString FakeNetSource::SessionUser(std::int32_t i) {
    // Gives the client, as ConnectionName does; the account comes from SessionUserName.
    return Field(sessionSet_, i, [](const FakeSession& x) -> const std::string& { return x.client; });
}
NetString FakeNetSource::SessionUserName(std::int32_t i) {
    return Field(sessionSet_, i, [](const FakeSession& x) -> const std::string& { return x.account; });
}

std::int32_t FakeNetSource::SessionsExit() {
    calls.push_back("SessionsExit");
    sessionSet_.clear();
    return computers[sessionOwner_].sessionsExit;
}

std::int32_t FakeNetSource::KickUser(NetString computer, NetString client, NetString user, std::int16_t key) {
    calls.push_back("KickUser " + Text(client));
    // A null user is stored as nullopt, which lets a test tell it from an empty name. The user and
    // key are only recorded and do not affect which client goes.
    kicks.push_back(
        {Text(computer), Text(client), user ? std::optional<std::string>(user) : std::nullopt, key});
    if (kickResult == 0 && kickDisconnects) {
        std::string name = Text(client);
        // Tables hold client names without leading backslashes, so a client passed with two in
        // front of PC1 is looked up as PC1. A name of nothing but backslashes becomes empty.
        name.erase(0, name.find_first_not_of('\\'));
        Disconnect(name, Text(computer));
    }
    return kickResult;
}

}  // namespace vantry::test
