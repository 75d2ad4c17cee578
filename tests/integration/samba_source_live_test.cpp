// SambaSource against a real private smbd and real smbclient clients (inside scripts/netns-run,
// so each client address 127.0.0.x is also the connection's source address).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ProcessRunner.h"
#include "platform/SambaSource.h"
#include "support/FakeView.h"
#include "support/PrivateSambaTest.h"
#include "support/SmbClient.h"

namespace vantry::test {
namespace {

using namespace std::chrono_literals;

// Holds its own copies of the strings, so a listing can be examined after SharesExit has closed
// the source's.
struct Share {
    std::string name, path, remark;
    std::uint16_t type = 0;
};

// Equality takes in both address and account, which lets a test compare a whole listing with an
// expected vector in one EXPECT_EQ.
struct Connection {
    std::string client, account;
    bool operator==(const Connection&) const = default;
};

std::string Str(NetString s) {
    return s ? s : "(null)";
}

// Waits for a condition on the server's state; the state changes asynchronously to the client.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tried before the clock is looked at, so it runs at least once and a state
    // already reached costs no sleep. The time-out is not a hard limit: a slow condition is not
    // interrupted, and one that comes true late still counts.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class SambaSourceLive : public PrivateSambaTest {
  protected:
    void SetUp() override {
        PrivateSambaTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function only. Without
        // this check the lines below would go on to use samba_ after a set-up that did not finish.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Another test's clients must not show up in this one's listings.
        ASSERT_TRUE(samba_->WaitForConnectionCount(0, 15s)) << "clients of an earlier test still connected";
        source_ = std::make_unique<SambaSource>(runner_, log_, samba_->ConfPath());
    }

    PrivateSamba& Samba() { return *samba_; }
    SambaSource& Source() { return *source_; }

    // Without user and password the client comes in as a guest, which the tests do on "public".
    // EXPECT is used because ASSERT cannot stand in a function that returns a value; a client that
    // failed to connect is therefore still returned, and the test goes on with the failure
    // recorded.
    std::unique_ptr<SmbClient> Connect(const std::string& ip, const std::string& share,
                                       const std::string& user = "", const std::string& password = "") {
        auto c = std::make_unique<SmbClient>(*samba_, ip, share, user, password);
        EXPECT_TRUE(c->WaitConnected()) << ip << " on " << share << ":\n" << c->Output();
        return c;
    }

    // SharesInit gives the number of entries or a negative error code. The getters are read by
    // index between Init and Exit; on an error the loop does not run and the list comes back
    // empty, with the failure recorded.
    std::vector<Share> Shares() {
        std::vector<Share> out;
        const std::int32_t n = source_->SharesInit(nullptr);
        EXPECT_GE(n, 0) << "SharesInit";
        for (std::int32_t i = 0; i < n; ++i) {
            out.push_back({Str(source_->ShareName(i)), Str(source_->SharePath(i)),
                           Str(source_->ShareRemark(i)), source_->ShareType(i)});
        }
        source_->SharesExit();
        return out;
    }

    // One fresh snapshot (SharesInit takes it), then the share's connections.
    std::vector<Connection> Connections(const std::string& share) {
        // An empty result can mean that no client is connected or that the snapshot failed. A test
        // that expects emptiness should therefore also check something that must be present.
        std::vector<Connection> out;
        if (source_->SharesInit(nullptr) < 0)
            return out;
        const std::int32_t n = source_->ConnectionsInit(nullptr, share.c_str());
        for (std::int32_t i = 0; i < n; ++i) {
            out.push_back({Str(source_->ConnectionName(i)), Str(source_->ConnectionUserName(i))});
        }
        source_->ConnectionsExit();
        source_->SharesExit();
        return out;
    }

    // Each call takes a snapshot of its own, so two calls in a row may see different states of the
    // server. Wait for the state to settle first.
    bool HasConnection(const std::string& share, const Connection& c) {
        for (const auto& x : Connections(share)) {
            if (x == c)
                return true;
        }
        return false;
    }

    // Compares the address alone, for waits in which the account does not matter.
    bool HasClient(const std::string& share, const std::string& client) {
        for (const auto& x : Connections(share)) {
            if (x.client == client)
                return true;
        }
        return false;
    }

    struct File {
        std::string path, user, share;
    };
    // Both filters are optional, null leaving that key open. The user is the account name, not the
    // client's address, and the path is the share's folder.
    std::vector<File> Files(const char* user, const char* path) {
        std::vector<File> out;
        if (source_->SharesInit(nullptr) < 0)
            return out;
        const std::int32_t n = source_->FilesInit(nullptr, user, path);
        for (std::int32_t i = 0; i < n; ++i)
            out.push_back({Str(source_->FilePath(i)), Str(source_->FileUser(i)), Str(source_->FileShare(i))});
        source_->FilesExit();
        source_->SharesExit();
        return out;
    }

    PosixProcessRunner runner_;
    FakeLog log_;
    // Declared after runner_ and log_, which are passed to its constructor: members are destroyed
    // in reverse order, so the source goes before them.
    std::unique_ptr<SambaSource> source_;
};

TEST_F(SambaSourceLive, ListsTheDefinedSharesWithPathCommentAndTypeAndIpcLast) {
    const auto shares = Shares();
    ASSERT_GE(shares.size(), 3u);
    auto find = [&](const std::string& name) -> const Share* {
        for (const auto& s : shares) {
            if (s.name == name)
                return &s;
        }
        return nullptr;
    };
    const Share* docs = find("docs");
    // Must be an ASSERT, since the pointer is dereferenced next.
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(docs->path, Samba().SharePath("docs"));
    EXPECT_EQ(docs->remark, "Documents share");
    EXPECT_EQ(docs->type, 0);
    const Share* pub = find("public");
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(pub->path, Samba().SharePath("public"));
    EXPECT_EQ(pub->remark, "Public guest share");
    // The [global] section of smb.conf holds server-wide settings and is not a share.
    EXPECT_EQ(find("global"), nullptr);
    EXPECT_EQ(shares.back().name, "IPC$");
    EXPECT_EQ(shares.back().type, 3);
    EXPECT_EQ(shares.back().path, "");
}

TEST_F(SambaSourceLive, ShareAddedToTheConfigIsListedOnTheNextTickWithItsType) {
    const auto before = Shares();
    ASSERT_FALSE(before.empty());
    std::string why;
    ASSERT_TRUE(Samba().AddShare("printq", {"comment = Test printer", "printable = yes"}, &why)) << why;
    // The same source has already listed the shares once, so this fails if it keeps answering from
    // the configuration it read then.
    const auto after = Shares();
    ASSERT_EQ(after.size(), before.size() + 1);
    bool found = false;
    for (const auto& s : after) {
        if (s.name != "printq")
            continue;
        found = true;
        EXPECT_EQ(s.type, 1);
        EXPECT_EQ(s.remark, "Test printer");
    }
    EXPECT_TRUE(found);
    // The new share goes in ahead of IPC$, which keeps its place at the end.
    EXPECT_EQ(after.back().name, "IPC$");
}

TEST_F(SambaSourceLive, ConnectedClientIsAConnectionOfItsShareOnlyWithItsAddressAndAccount) {
    auto alice = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    ASSERT_TRUE(Eventually([&] { return HasClient("docs", "127.0.0.2"); }));
    EXPECT_EQ(Connections("docs"), (std::vector<Connection>{{"127.0.0.2", "smbalice"}}));
    EXPECT_TRUE(Connections("public").empty());

    // The same client as a session.
    ASSERT_GE(Source().SharesInit(nullptr), 0);
    const std::int32_t n = Source().SessionsInit(nullptr);
    ASSERT_EQ(n, 1);
    // In a session the "user" is the client's address; the account is in SessionUserName.
    EXPECT_EQ(Str(Source().SessionUser(0)), "127.0.0.2");
    EXPECT_EQ(Str(Source().SessionUserName(0)), "smbalice");
    Source().SessionsExit();
    Source().SharesExit();
}

TEST_F(SambaSourceLive, ClientsFromSeveralAddressesAtOnceAreTold) {
    auto alice = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    auto bob = Connect("127.0.0.3", "docs", kBob.name, kBob.password);
    auto guest = Connect("127.0.0.4", "public");
    ASSERT_TRUE(
        Eventually([&] { return Connections("docs").size() == 2 && Connections("public").size() == 1; }));
    // Looked up one by one, so the test does not depend on the order in which the two clients are
    // listed.
    EXPECT_TRUE(HasConnection("docs", {"127.0.0.2", "smbalice"}));
    EXPECT_TRUE(HasConnection("docs", {"127.0.0.3", "smbbob"}));
    EXPECT_EQ(Connections("public"), (std::vector<Connection>{{"127.0.0.4", "nobody"}}));
}

TEST_F(SambaSourceLive, HeldOpenFileIsListedForItsAccountAndSharePath) {
    auto alice = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    auto guest = Connect("127.0.0.3", "public");
    ASSERT_GE(alice->OpenFile("readme.txt"), 0) << alice->Output();
    ASSERT_GE(guest->OpenFile("welcome.txt"), 0) << guest->Output();
    const std::string docs = Samba().SharePath("docs");
    const std::string pub = Samba().SharePath("public");

    ASSERT_TRUE(Eventually([&] { return !Files("smbalice", docs.c_str()).empty(); }));
    const auto files = Files("smbalice", docs.c_str());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, docs + "/readme.txt");
    EXPECT_EQ(files[0].user, "smbalice");
    EXPECT_EQ(files[0].share, "docs") << "what an agent answers to FileShare";

    // The filters select on both keys.
    EXPECT_TRUE(Files("smbbob", docs.c_str()).empty());
    EXPECT_TRUE(Files("smbalice", pub.c_str()).empty());
    const auto guestFiles = Files("nobody", pub.c_str());
    ASSERT_EQ(guestFiles.size(), 1u);
    EXPECT_EQ(guestFiles[0].path, pub + "/welcome.txt");
    EXPECT_EQ(Files(nullptr, nullptr).size(), 2u);
}

TEST_F(SambaSourceLive, ClientThatExitsIsNoLongerListed) {
    auto alice = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    auto bob = Connect("127.0.0.3", "docs", kBob.name, kBob.password);
    ASSERT_TRUE(alice->OpenFile("notes.txt") >= 0) << alice->Output();
    ASSERT_TRUE(Eventually([&] { return Connections("docs").size() == 2; }));
    alice->End();
    ASSERT_TRUE(alice->WaitExit());
    ASSERT_TRUE(Eventually([&] { return !HasClient("docs", "127.0.0.2"); }));
    // HasClient is also false when a snapshot fails. Requiring bob's entry here shows that the
    // listing worked and that only alice has gone.
    EXPECT_EQ(Connections("docs"), (std::vector<Connection>{{"127.0.0.3", "smbbob"}}));
    EXPECT_TRUE(Files("smbalice", nullptr).empty()) << "its open file went with it";
}

TEST_F(SambaSourceLive, KickUserEndsThatClientsConnectionAndNoOther) {
    auto alice = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    auto bob = Connect("127.0.0.3", "docs", kBob.name, kBob.password);
    ASSERT_TRUE(Eventually([&] { return Connections("docs").size() == 2; }));

    EXPECT_EQ(Source().KickUser(nullptr, "\\\\127.0.0.2", nullptr, 0), 0);
    EXPECT_TRUE(alice->WaitForDisconnection()) << alice->Output();
    ASSERT_TRUE(Eventually([&] { return !HasClient("docs", "127.0.0.2"); }));
    EXPECT_EQ(Connections("docs"), (std::vector<Connection>{{"127.0.0.3", "smbbob"}}));
    EXPECT_TRUE(bob->Command("pwd", "Current directory is")) << bob->Output();
    EXPECT_FALSE(bob->SawDisconnection());

    // No client connects from this address, so the call must report an error and not success.
    EXPECT_EQ(Source().KickUser(nullptr, "\\\\127.0.0.9", nullptr, 0), neterr::kClientNameNotFound);
}

// Last in the file: it stops the suite's smbd, and starts it again for whatever runs after.
TEST_F(SambaSourceLive, StoppedSmbdGivesServiceNotStartedAndRecoversWhenItRunsAgain) {
    ASSERT_GT(Source().SharesInit(nullptr), 0);
    Source().SharesExit();
    Samba().Stop();
    // The Init calls return the error code negated, which keeps it apart from a count. The checks
    // while the server is down are EXPECTs: a failed ASSERT would leave the test before Start and
    // the smbd stopped.
    EXPECT_EQ(Source().SharesInit(nullptr), -neterr::kServiceNotStarted);
    Source().SharesExit();
    EXPECT_EQ(Source().SessionsInit(nullptr), -neterr::kServiceNotStarted);
    Source().SessionsExit();

    std::string why;
    ASSERT_TRUE(Samba().Start(&why)) << why;
    EXPECT_GT(Source().SharesInit(nullptr), 0);
    Source().SharesExit();
    auto alice = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    // Still the source from before the stop, so recovery must work without building a new one.
    EXPECT_TRUE(Eventually([&] { return HasClient("docs", "127.0.0.2"); }));
}

}  // namespace
}  // namespace vantry::test
