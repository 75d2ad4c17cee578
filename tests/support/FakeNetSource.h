#pragma once
// A scriptable network-management source: the tests say what each computer lists and what each
// operation answers, and read back every call.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/NetSource.h"

namespace vantry::test {

struct FakeConnection {
    std::string client;   // ConnectionName
    std::string account;  // ConnectionUserName
};

struct FakeShare {
    std::string name, path, remark;
    std::uint16_t type = 0;
    std::vector<FakeConnection> connections;
};

struct FakeFile {
    std::string path, user, share;
};

struct FakeSession {
    std::int32_t id = 0;
    std::string client, account;
};

struct FakeComputer {
    std::vector<FakeShare> shares;
    std::vector<FakeFile> files;
    std::vector<FakeSession> sessions;
    // Answers that replace the listing's count when set.
    std::optional<std::int32_t> sharesInit, filesInit, sessionsInit;
    std::map<std::string, std::int32_t> connectionsInit;  // by share name
    std::int32_t sharesExit = 0, connectionsExit = 0, filesExit = 0, sessionsExit = 0;
};

struct KickCall {
    std::string computer, client;
    std::optional<std::string> user;
    std::int16_t key = 0;
};

class FakeNetSource final : public INetSource {
  public:
    bool nt = true;
    std::map<std::string, FakeComputer> computers;  // "" is the local computer
    std::vector<std::string> calls;                 // "SharesInit", "ConnectionsInit docs", ...
    std::vector<KickCall> kicks;
    std::int32_t kickResult = 0;
    bool kickDisconnects = true;  // a successful kick removes the client's connections
    std::string lastProblem;      // what LastProblem says

    FakeComputer& Local() { return computers[""]; }
    FakeShare& AddShare(const std::string& name, const std::string& path, std::uint16_t type = 0,
                        const std::string& computer = "");
    // A client on a share; the share must exist.
    void Connect(const std::string& share, const std::string& client, const std::string& account,
                 const std::string& computer = "");
    // Every connection, file and session of the client goes.
    void Disconnect(const std::string& client, const std::string& computer = "");
    void OpenFile(const std::string& path, const std::string& user, const std::string& share = "",
                  const std::string& computer = "");
    void CloseFile(const std::string& path, const std::string& computer = "");
    int CallCount(const std::string& prefix) const;

    bool IsNT() const override { return nt; }
    std::string LastProblem() const override { return lastProblem; }
    std::int32_t SharesInit(NetString computer) override;
    NetString ShareName(std::int32_t i) override;
    NetString SharePath(std::int32_t i) override;
    NetString ShareRemark(std::int32_t i) override;
    std::uint16_t ShareType(std::int32_t i) override;
    std::int32_t SharesExit() override;
    std::int32_t ConnectionsInit(NetString computer, NetString share) override;
    NetString ConnectionName(std::int32_t i) override;
    NetString ConnectionUserName(std::int32_t i) override;
    std::int32_t ConnectionsExit() override;
    std::int32_t FilesInit(NetString computer, NetString user, NetString path) override;
    NetString FilePath(std::int32_t i) override;
    NetString FileUser(std::int32_t i) override;
    NetString FileShare(std::int32_t i) override;
    std::int32_t FilesExit() override;
    std::int32_t SessionsInit(NetString computer) override;
    std::int32_t SessionId(std::int32_t i) override;
    NetString SessionUser(std::int32_t i) override;
    NetString SessionUserName(std::int32_t i) override;
    std::int32_t SessionsExit() override;
    std::int32_t KickUser(NetString computer, NetString client, NetString user, std::int16_t key) override;

  private:
    FakeComputer& Of(NetString computer);
    // The computer whose set of each kind is open.
    std::string owner_, connOwner_, fileOwner_, sessionOwner_;
    std::vector<FakeShare> shareSet_;
    std::vector<FakeConnection> connSet_;
    std::vector<FakeFile> fileSet_;
    std::vector<FakeSession> sessionSet_;
};

}  // namespace vantry::test
