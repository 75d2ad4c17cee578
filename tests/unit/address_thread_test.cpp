// Client address resolution: the worker per new user, where its answers come from, and how they
// are stored on the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <thread>

#include "core/Model.h"
#include "core/Server.h"
#include "netinfo/AddressThread.h"
#include "platform/AgentStream.h"
#include "platform/Dispatcher.h"
#include "support/FakeHostNameResolver.h"
#include "support/FakeProcessRunner.h"
#include "support/FakeView.h"

namespace vantry::test {
namespace {

// Gives one reply to whatever it is asked and keeps the commands in order. It has no lock: a test
// sets the reply before it makes a user and reads the commands after Finish.
class ScriptedAgent final : public TAgentStream {
  public:
    std::vector<std::string> sent;
    std::string reply;
    std::string Request(std::string_view command) override {
        sent.emplace_back(command);
        return reply;
    }
    bool Reopen() override { return true; }
};

class FakeAddresses final : public IClientAddressSource {
  public:
    std::map<std::string, std::string> byClient;
    // Counts each question, also one about an unknown client, which gets an empty text. Atomic
    // because workers ask from their own threads.
    std::atomic<int> asked{0};
    std::string AddressOf(const std::string& client) override {
        ++asked;
        const auto it = byClient.find(client);
        return it == byClient.end() ? std::string() : it->second;
    }
};

// Offers one computer without an agent and one with a scripted agent, both using the same fakes.
// The server owns the agent's stream; the plain pointer to it is good only until that stream is
// reset or replaced.
class AddressTest : public ::testing::Test {
  protected:
    AddressTest() : model(view) {
        local = &model.AddComputer("", "", false);
        remote = &model.AddComputer("\\\\FAR", "", true);
        auto a = std::make_unique<ScriptedAgent>();
        agent = a.get();
        remote->Server->AgentStream = std::move(a);
    }

    // Refers to the fixture's own fakes, so a factory made from it must not outlive the fixture.
    // The callback notes address and name as one text, so that a test can compare content and
    // order together.
    AddressEnv Env() {
        AddressEnv env{dispatch, &addresses, &names, {}};
        env.OnAddress = [this](TUser& u) {
            EXPECT_TRUE(dispatch.OnMainThread());
            stored.push_back(u.IP + "|" + u.HostName);
        };
        return env;
    }

    // A user as the refresh cycle makes it: its worker starts in the constructor.
    std::unique_ptr<TUser> NewUser(ServerNodeT& computer, const std::string& client, TIPThreadFactory& f) {
        return std::make_unique<TUser>(computer.Server->Name, client, "alice", false, 0, &f);
    }
    // The result reaches the user through the main thread's queue, so the wait is given the
    // dispatcher.
    void Finish(TUser& user) { user.AddressThread->WaitFor(dispatch); }

    FakeView view;
    ConnectionModel model;
    Dispatcher dispatch;
    FakeAddresses addresses;
    FakeHostNameResolver names;
    ServerNodeT* local = nullptr;
    ServerNodeT* remote = nullptr;
    ScriptedAgent* agent = nullptr;
    std::vector<std::string> stored;
};

TEST_F(AddressTest, LocalClientGetsItsSessionAddressAndTheNameOfThatAddress) {
    addresses.byClient = {{"10.0.0.5", "10.0.0.5"}, {"10.0.0.6", "10.0.0.6"}};
    names.byIp = {{"10.0.0.5", "pc5.test"}};
    TIPThreadFactory factory(model.ServerList, Env());
    const struct {
        const char* client;
        const char* ip;
        const char* host;
    } cases[] = {
        {"10.0.0.5", "10.0.0.5", "pc5.test"},
        {"10.0.0.6", "10.0.0.6", "Not known"},   // no name: the address stays
        {"10.0.0.7", "Not known", "Not known"},  // no session of that name
    };
    for (const auto& c : cases) {
        auto user = NewUser(*local, c.client, factory);
        // Holds however fast the worker is, because this thread has not yet run anything from its
        // queue.
        EXPECT_EQ(user->IP, kNotKnownYet) << "stored only through the main thread";
        Finish(*user);
        EXPECT_EQ(user->IP, c.ip) << c.client;
        EXPECT_EQ(user->HostName, c.host) << c.client;
    }
    EXPECT_EQ(names.asked.load(), 2) << "no look-up without an address";
    EXPECT_TRUE(agent->sent.empty());
    EXPECT_EQ(stored,
              (std::vector<std::string>{"10.0.0.5|pc5.test", "10.0.0.6|Not known", "Not known|Not known"}));
}

TEST_F(AddressTest, ClientOfAnotherComputerIsAskedFromItsAgent) {
    TIPThreadFactory factory(model.ServerList, Env());
    // The text after the CR is the name. Without a CR the address serves as the name too; with
    // nothing after the CR the name is empty. An empty reply gives two empty texts, not the "Not
    // known" of the local path.
    const struct {
        const char* reply;
        const char* ip;
        const char* host;
    } cases[] = {
        {"10.1.1.1\rfar-pc.test", "10.1.1.1", "far-pc.test"},
        {"10.1.1.1", "10.1.1.1", "10.1.1.1"},
        {"10.1.1.1\r", "10.1.1.1", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        agent->reply = c.reply;
        auto user = NewUser(*remote, "PC9", factory);
        Finish(*user);
        EXPECT_EQ(user->IP, c.ip);
        EXPECT_EQ(user->HostName, c.host);
    }
    // The client name follows the command word with no separator. Four cases give four equal
    // requests, and the local session source is not asked at all.
    EXPECT_EQ(agent->sent, std::vector<std::string>(4, "IPAddressPC9"));
    EXPECT_EQ(addresses.asked.load(), 0);
    EXPECT_EQ(stored.size(), 4u);
}

TEST_F(AddressTest, AgentIsAskedWhetherOrNotTheComputerIsMarkedForItButNeedsAStream) {
    TIPThreadFactory factory(model.ServerList, Env());
    // Only the mark is taken away; the stream stays, and the answer still comes through it.
    remote->Server->ViaAgent = false;
    agent->reply = "10.1.1.2\rx.test";
    auto user = NewUser(*remote, "PC1", factory);
    Finish(*user);
    EXPECT_EQ(user->IP, "10.1.1.2");

    // This destroys the scripted agent, so the fixture's pointer to it must not be used below.
    remote->Server->AgentStream.reset();
    auto alone = NewUser(*remote, "PC2", factory);
    Finish(*alone);
    EXPECT_EQ(alone->IP, "") << "no agent connection: empty texts";
    EXPECT_EQ(alone->HostName, "");

    // This computer watched through the local agent asks that agent as well.
    auto a = std::make_unique<ScriptedAgent>();
    a->reply = "127.0.0.2\rclient2.test";
    // Taken before the move, which leaves the unique_ptr empty.
    ScriptedAgent* localAgent = a.get();
    local->Server->ViaAgent = true;
    local->Server->AgentStream = std::move(a);
    auto mine = NewUser(*local, "127.0.0.2", factory);
    Finish(*mine);
    EXPECT_EQ(mine->HostName, "client2.test");
    EXPECT_EQ(localAgent->sent, std::vector<std::string>{"IPAddress127.0.0.2"});
    // Covers all three users: even the one without a stream did not fall back to the local
    // sessions.
    EXPECT_EQ(addresses.asked.load(), 0);
}

TEST_F(AddressTest, StopRequestEndsALookUpThatNeverAnswersAndKeepsTheAddress) {
    addresses.byClient = {{"10.0.0.5", "10.0.0.5"}};
    names.blockUntilStopped = true;
    TIPThreadFactory factory(model.ServerList, Env());
    auto user = NewUser(*local, "10.0.0.5", factory);
    // Comes straight after the start, so it may reach the worker before or during the look-up.
    // Either way the session address must be stored and the name must end as "Not known".
    user->AddressThread->Terminate();
    Finish(*user);
    EXPECT_EQ(user->IP, "10.0.0.5");
    EXPECT_EQ(user->HostName, "Not known");
}

TEST_F(AddressTest, ResultsAreDroppedOnceTheMainThreadHasClosedItsQueue) {
    addresses.byClient = {{"10.0.0.5", "10.0.0.5"}};
    TIPThreadFactory factory(model.ServerList, Env());
    // Closed before the user exists, so the worker meets a closed queue whatever the timing.
    dispatch.Close();
    auto user = NewUser(*local, "10.0.0.5", factory);
    user.reset();  // joins the worker; it must not wait for a main thread that no longer drains
    // Only the callback fills this list, so an empty list shows that no result was stored.
    EXPECT_TRUE(stored.empty());
}

TEST(AddressParseTest, SambaHostnameFieldGivesTheAddress) {
    // The last colon cuts off the port: "fe80::1:2:445" gives "fe80::1:2", and brackets are
    // removed. An empty result stands for a missing prefix, a missing port, an octet above 255 or
    // an IPv4 address under the ipv6 prefix.
    const struct {
        const char* field;
        const char* address;
    } cases[] = {
        {"ipv4:127.0.0.1:51194", "127.0.0.1"},
        {"ipv6:::1:45400", "::1"},
        {"ipv6:fe80::1:2:445", "fe80::1:2"},
        {"ipv6:[fd00::7]:445", "fd00::7"},
        {"127.0.0.1", ""},
        {"ipv4:999.1.1.1:1", ""},
        {"ipv4:", ""},
        {"ipv4:10.0.0.1", ""},
        {"ipv6:10.0.0.1:5", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddressFromSambaHostname(c.field), c.address) << c.field;

    // The sixth value of a row is the client name that is searched for, the seventh the field
    // holding the address. So "alicepc" finds bob's row, not the one of the user alice, and letter
    // case counts. Leading backslashes on the wanted name are ignored.
    SmbStatusSnapshot snap;
    snap.sessions.push_back({"1", 1, "100", "u", "alice", "10.0.0.2", "ipv4:10.0.0.2:5000"});
    snap.sessions.push_back({"2", 2, "101", "u", "bob", "alicepc", "ipv4:10.0.0.9:139"});
    snap.sessions.push_back({"3", 3, "102", "u", "carol", "10.0.0.4", "garbled"});
    EXPECT_EQ(AddressInSnapshot(snap, "10.0.0.2"), "10.0.0.2");
    EXPECT_EQ(AddressInSnapshot(snap, "\\\\10.0.0.2"), "10.0.0.2");
    EXPECT_EQ(AddressInSnapshot(snap, "alicepc"), "10.0.0.9") << "a NetBIOS name over port 139";
    EXPECT_EQ(AddressInSnapshot(snap, "ALICEPC"), "");
    // The field of this row is "garbled", so the address can only come from the client name
    // itself.
    EXPECT_EQ(AddressInSnapshot(snap, "10.0.0.4"), "10.0.0.4") << "an address as client name stands";
    EXPECT_EQ(AddressInSnapshot(snap, "10.0.0.3"), "");
}

TEST(AddressParseTest, AgentReplySplitsAtItsFirstCr) {
    EXPECT_EQ(SplitAddressReply("10.0.0.1\rpc.test").ip, "10.0.0.1");
    EXPECT_EQ(SplitAddressReply("10.0.0.1\rpc.test").hostName, "pc.test");
    // A later CR belongs to the name and is not a second separator.
    EXPECT_EQ(SplitAddressReply("10.0.0.1\ra\rb").hostName, "a\rb");
    EXPECT_EQ(SplitAddressReply("10.0.0.1").hostName, "10.0.0.1");
}

TEST(SmbStatusAddressTest, RunsOneFixedListingForTheUsersOfOneTick) {
    FakeProcessRunner runner;
    // The listing is scripted for these exact arguments: the configuration file, JSON output and
    // the brief form.
    const std::vector<std::string> argv = {"smbstatus", "-s", "/tmp/x.conf", "--json", "-b"};
    runner.Exits(
        argv, 0,
        R"({"timestamp":"t","version":"4.17","smb_conf":"/tmp/x.conf","sessions":{"7":{"session_id":"7",)"
        R"("server_id":{"pid":"100","task_id":"0","vnn":"1","unique_id":"9"},"uid":1,"gid":1,)"
        R"("username":"alice","groupname":"alice","remote_machine":"127.0.0.2",)"
        R"("hostname":"ipv4:127.0.0.2:40000","session_dialect":"SMB3_11"}}})");
    SmbStatusAddressSource source(runner, "/tmp/x.conf", std::chrono::milliseconds(5000), "smbstatus");
    EXPECT_EQ(source.AddressOf("127.0.0.2"), "127.0.0.2");
    EXPECT_EQ(source.AddressOf("127.0.0.2"), "127.0.0.2");
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 1) << "the second user reads the same listing";
    EXPECT_EQ(source.AddressOf("127.0.0.3"), "");
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 2) << "one the listing does not show may have just come";
    // The client is picked out of the listing after the run, so no argument may contain any part
    // of its address.
    for (const auto& call : runner.calls) {
        for (const auto& arg : call.argv)
            EXPECT_EQ(arg.find("127.0.0"), std::string::npos) << "no client name";
    }

    // A listing that exits with 1 gives an empty address, the same answer as for a client without
    // a session.
    FakeProcessRunner failing;
    failing.Exits(argv, 1, "", "smbstatus only works as root!");
    SmbStatusAddressSource denied(failing, "/tmp/x.conf", std::chrono::milliseconds(5000), "smbstatus");
    EXPECT_EQ(denied.AddressOf("127.0.0.2"), "");
}

}  // namespace
}  // namespace vantry::test
