// The operations' dispatch: the direct source, or the agent as command texts and replies.
#include <gtest/gtest.h>

#include <deque>

#include "core/Diagnostic.h"
#include "core/Model.h"
#include "core/Server.h"
#include "netinfo/ServerQuery.h"
#include "platform/AgentStream.h"
#include "platform/NetString.h"
#include "support/FakeNetSource.h"
#include "support/FakeView.h"

namespace vantry::test {
namespace {

// Drives the operations on a TServer with two fakes in place: this agent, which records command
// texts and hands out queued replies, and a FakeNetSource, which records direct calls. The
// server's ViaAgent flag picks the side, so a test can check what one side was asked and that the
// other stayed untouched. Agent replies come back as text or as numbers; a number the operation
// cannot have meant is replaced and its reason lands in distrusted. The last fixture runs
// ResolveConnectionUser over a model's server list, with the sessions taken from the fake source.
class ScriptedAgent final : public TAgentStream {
  public:
    std::vector<std::string> sent;
    std::deque<std::string> replies;
    std::string Request(std::string_view command) override {
        // The view is copied, since the text behind it need not outlive the call.
        sent.emplace_back(command);
        // With nothing queued the answer is empty, which reads as 0 or as the empty text, so a
        // test queues only the replies it cares about.
        if (replies.empty())
            return {};
        std::string r = replies.front();
        replies.pop_front();
        return r;
    }
    bool Reopen() override { return true; }
    void Distrust(const std::string& why) override { distrusted.push_back(why); }
    std::vector<std::string> distrusted;
};

class AgentDispatchTest : public ::testing::Test {
  protected:
    AgentDispatchTest() : server("\\\\HOST", true, &context) {
        // The raw pointer is taken before the move, because afterwards the server owns the agent
        // and the tests still have to reach its queue and records.
        auto a = std::make_unique<ScriptedAgent>();
        agent = a.get();
        server.AgentStream = std::move(a);
    }

    // The order of these members matters: the context takes the address of direct and the server
    // that of the context, so each must be built before its user and destroyed after it.
    FakeNetSource direct;
    ServerContext context{&direct, {}, {}, {}};
    TServer server;
    // Not owned. It is valid only as long as the server keeps the stream it was given.
    ScriptedAgent* agent;
};

TEST_F(AgentDispatchTest, CommandTexts) {
    const std::string host = "\\\\HOST";
    const NetString name = ToNetString(host);
    const std::string a = "alice", p = "/srv/docs", c = "\\\\PC1", docs = "docs";
    const std::string empty;
    // No replies are queued, so the results mean nothing here and only the texts count. The
    // computer's name is passed in but appears in no command: the agent just gets "SharesInit".
    SharesInit(server, name);
    ShareName(server, 3);
    SharePath(server, 0);
    ShareRemark(server, 12);
    // The index goes out as a signed decimal without a range check, so -1 becomes "ShareType-1".
    ShareType(server, -1);
    SharesExit(server);
    ConnectionsInit(server, name, ToNetString(docs));
    ConnectionName(server, 1);
    ConnectionUserName(server, 1);
    ConnectionsExit(server);
    FilesInit(server, name, ToNetString(a), ToNetString(p));
    // A null filter becomes an empty part, but the carriage return between the two parts stays,
    // giving "FilesInit\r".
    FilesInit(server, name, nullptr, nullptr);
    FilePath(server, 0);
    FileUser(server, 0);
    FileShare(server, 0);
    FilesExit(server);
    SessionsInit(server, name);
    SessionId(server, 2);
    SessionUser(server, 2);
    SessionUserName(server, 2);
    SessionsExit(server);
    // Client, account and number are joined by carriage returns. The empty account leaves two of
    // them side by side, so the number is still the third part.
    KickUser(server, name, ToNetString(c), ToNetString(empty), -1);
    KickUser(server, name, ToNetString(c), ToNetString(a), 300);
    const std::vector<std::string> expected = {
        "SharesInit",
        "ShareName3",
        "SharePath0",
        "ShareRemark12",
        "ShareType-1",
        "SharesExit",
        "ConnectionsInitdocs",
        "ConnectionName1",
        "ConnectionUserName1",
        "ConnectionsExit",
        "FilesInitalice\r/srv/docs",
        "FilesInit\r",
        "FilePath0",
        "FileUser0",
        "FileShare0",
        "FilesExit",
        "SessionsInit",
        "SessionId2",
        "SessionUser2",
        "SessionUserName2",
        "SessionsExit",
        "KickUser\\\\PC1\r\r-1",
        "KickUser\\\\PC1\ralice\r300",
    };
    EXPECT_EQ(agent->sent, expected);
    EXPECT_TRUE(direct.calls.empty()) << "nothing reaches the direct source";
}

TEST_F(AgentDispatchTest, NumberRepliesAreSignedDecimalsElseZero) {
    // The whole reply has to be a number that fits 32 bits: "12abc" and " 7" give 0, not 12 and 7,
    // and 99999999999 is too large and gives 0 as well.
    const struct {
        const char* reply;
        std::int32_t value;
    } cases[] = {{"3", 3},     {"-5", -5}, {"", 0},          {"x", 0},
                 {"12abc", 0}, {" 7", 0},  {"-2114", -2114}, {"99999999999", 0}};
    for (const auto& c : cases) {
        // The assignment replaces the whole queue, so no row can see a reply left over from
        // another.
        agent->replies = {c.reply};
        EXPECT_EQ(SharesInit(server, nullptr), c.value) << '"' << c.reply << '"';
    }
    agent->replies = {"1"};
    EXPECT_EQ(ShareType(server, 0), 1);
    agent->replies = {"2312"};
    EXPECT_EQ(KickUser(server, nullptr, nullptr, nullptr, 0), 2312);
    // A reply that is no number at all reads as 0 quietly; only a readable number can be
    // distrusted.
    EXPECT_TRUE(agent->distrusted.empty());
}

TEST_F(AgentDispatchTest, AnswersNoCallerCanMeetAreDistrustedAndAnsweredAsAQuietFailure) {
    using Op = std::int32_t (*)(TServer&);
    // Each operation accepts its own set of answers. A count of 100000 passes and 100001 does not;
    // a negative passes only if that operation knows it, so -2114 is fine for shares while -1 is
    // not, and -53 is refused for connections. A refused answer is replaced by -53 for shares,
    // files and sessions, -5 for connections, 0 for a release and 2214 for a kick.
    const struct {
        const char* name;
        Op op;
        const char* reply;
        std::int32_t result;
        bool distrusted;
    } cases[] = {
        {"shares", [](TServer& s) { return SharesInit(s, nullptr); }, "100000", 100000, false},
        {"shares", [](TServer& s) { return SharesInit(s, nullptr); }, "2147483647", -53, true},
        {"shares", [](TServer& s) { return SharesInit(s, nullptr); }, "-7", -53, true},
        {"shares", [](TServer& s) { return SharesInit(s, nullptr); }, "-2114", -2114, false},
        {"shares", [](TServer& s) { return SharesInit(s, nullptr); }, "-1", -53, true},
        {"connections", [](TServer& s) { return ConnectionsInit(s, nullptr, "docs"); }, "-2310", -2310,
         false},
        {"connections", [](TServer& s) { return ConnectionsInit(s, nullptr, "docs"); }, "-53", -5, true},
        {"connections", [](TServer& s) { return ConnectionsInit(s, nullptr, "docs"); }, "2147483647", -5,
         true},
        {"files", [](TServer& s) { return FilesInit(s, nullptr, nullptr, nullptr); }, "-1", -53, true},
        {"files", [](TServer& s) { return FilesInit(s, nullptr, nullptr, nullptr); }, "-5", -5, false},
        {"sessions", [](TServer& s) { return SessionsInit(s, nullptr); }, "100001", -53, true},
        {"release", [](TServer& s) { return SharesExit(s); }, "-1", 0, true},
        {"release", [](TServer& s) { return FilesExit(s); }, "7", 0, true},
        {"release", [](TServer& s) { return SessionsExit(s); }, "0", 0, false},
        {"kick", [](TServer& s) { return KickUser(s, nullptr, "PC1", nullptr, 0); }, "-1", 2214, true},
    };
    for (const auto& c : cases) {
        agent->replies = {c.reply};
        // The fake only ever adds to this list, so without clearing it the count would include
        // earlier rows.
        agent->distrusted.clear();
        EXPECT_EQ(c.op(server), c.result) << c.name << " " << c.reply;
        EXPECT_EQ(agent->distrusted.size(), c.distrusted ? 1u : 0u) << c.name << " " << c.reply;
    }
    agent->replies = {"-7"};
    agent->distrusted.clear();
    // The reason quotes the command as it was sent together with the number it got.
    SharesInit(server, nullptr);
    ASSERT_EQ(agent->distrusted.size(), 1u);
    EXPECT_EQ(agent->distrusted[0], "\"SharesInit\" answered -7, a result no source gives");
}

TEST_F(AgentDispatchTest, RemarkOfALoneCarriageReturnIsEmptyOtherRepliesAsTheyAre) {
    agent->replies = {"\r", "Documents\rshare", "\r\r"};
    // Only the exact one-character reply is turned into the empty text; a carriage return inside a
    // remark, or two of them, is kept.
    EXPECT_EQ(ShareRemark(server, 0), "");
    EXPECT_EQ(ShareRemark(server, 1), "Documents\rshare");
    EXPECT_EQ(ShareRemark(server, 2), "\r\r");
    agent->replies = {"\r"};
    EXPECT_EQ(ShareName(server, 0), "\r") << "only the remark treats a lone CR as empty";
}

TEST_F(AgentDispatchTest, WithoutAgentConnectionNothingIsSentAndEverythingIsEmpty) {
    // This destroys the scripted agent, so the agent pointer must not be used from here on.
    // ViaAgent is still true, and the operations must cope with the missing stream rather than
    // turn to the direct source.
    server.AgentStream.reset();
    EXPECT_EQ(SharesInit(server, nullptr), 0);
    EXPECT_EQ(SharesExit(server), 0);
    EXPECT_EQ(ShareName(server, 0), "");
    EXPECT_EQ(KickUser(server, nullptr, nullptr, nullptr, 0), 0);
}

TEST_F(AgentDispatchTest, CommandLongerThanTheBlockIsNotSent) {
    // "ConnectionsInit" has 15 characters, so the share gets 85 and the command is exactly 100
    // long.
    const std::string share(100 - std::string("ConnectionsInit").size(), 's');
    ConnectionsInit(server, nullptr, ToNetString(share));
    EXPECT_EQ(agent->sent.size(), 1u) << "exactly 100 characters still fit";
    const std::string longer = share + "s";
    // At 101 characters the command is dropped and the result is 0, the same as for an empty
    // listing.
    EXPECT_EQ(ConnectionsInit(server, nullptr, ToNetString(longer)), 0);
    EXPECT_EQ(agent->sent.size(), 1u);
}

TEST_F(AgentDispatchTest, AgentRepliesAreTakenWholeDirectStringsAreChecked) {
    // The first literal is split because the hex escape would otherwise take the b as another
    // digit. The second needs its length of 3, or the string would end at the zero inside it.
    const std::string broken =
                          "a\xff"
                          "b",
                      withZero("x\0y", 3);
    agent->replies = {broken, withZero};
    EXPECT_EQ(ShareName(server, 0), broken);
    EXPECT_EQ(FileUser(server, 0), withZero);
    direct.AddShare(broken, "/srv/b", 0, "\\\\HOST");
    server.ViaAgent = false;
    // The share is still counted although its name cannot be read, so the indexes of a listing do
    // not shift.
    ASSERT_EQ(SharesInit(server, ToNetString(server.Name)), 1);
    EXPECT_EQ(ShareName(server, 0), "") << "the direct source's broken bytes read as empty";
}

TEST_F(AgentDispatchTest, SourceIsChosenAtEveryCall) {
    server.ViaAgent = false;
    direct.computers["\\\\HOST"].sharesInit = -124;
    // Queued before the direct call and not consumed by it, so the 2 is still waiting when the
    // second call goes to the agent.
    agent->replies = {"2"};
    EXPECT_EQ(SharesInit(server, ToNetString(server.Name)), -124);
    EXPECT_TRUE(agent->sent.empty());
    server.ViaAgent = true;  // as the refresh cycle sets it after -124
    EXPECT_EQ(SharesInit(server, ToNetString(server.Name)), 2) << "the very next operation goes to the agent";
    EXPECT_EQ(direct.CallCount("SharesInit"), 1);
}

TEST(DirectDispatchTest, LocalComputerIsAddressedWithTheNullName) {
    FakeNetSource direct;
    direct.AddShare("docs", "/srv/docs");
    const ServerContext context{&direct, {}, {}, {}};
    TServer local("", false, &context);
    EXPECT_EQ(ToNetString(local.Name), nullptr);
    EXPECT_EQ(SharesInit(local, ToNetString(local.Name)), 1);
    // The empty name was turned into null, so the fake records the call with nothing after the
    // blank.
    EXPECT_EQ(direct.calls.front(), "SharesInit ");
    EXPECT_EQ(ShareName(local, 0), "docs");
    // There is one share, so index 1 is past the end: the name comes back null and the type as
    // 65535.
    EXPECT_EQ(ShareName(local, 1), "") << "a null string reads as the empty text";
    EXPECT_EQ(ShareType(local, 1), 65535);
}

TEST(NetStringTest, ConversionsKeepUtf8AndRefuseBrokenBytes) {
    EXPECT_EQ(ToNetString(""), nullptr);
    const std::string name = "Ünïcode file.txt";
    EXPECT_EQ(FromNetString(ToNetString(name)), name);
    EXPECT_EQ(FromNetString(nullptr), "");
    // Long texts too, where the bytes are checked a word at a time: a fault after a run of ASCII,
    // at a word's edge, or cut short at the very end.
    for (const char* broken : {"\xff", "a\xc3", "\xe2\x82", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                               "/srv/share/some/long/path\xff.txt", "12345678\xff", "1234567\xc3",
                               "/srv/share/long/path/\xe2\x82"}) {
        // The short ones are a stray byte, cut sequences, an overlong slash, a surrogate and a
        // code point above U+10FFFF. The whole text is dropped, not just the faulty bytes, so no
        // half-read path can pass for a real one.
        EXPECT_EQ(FromNetString(broken), "") << "broken UTF-8 reads as empty: " << broken;
    }
    for (const char* good : {"\xf0\x9f\x98\x80", "1234567\xc3\xa9 and more ASCII after it", "12345678"}) {
        // In the second text the two-byte character starts at the eighth byte and so straddles the
        // edge of an 8-byte word.
        EXPECT_EQ(FromNetString(good), good);
    }
}

// The 9x family: a connection entry names either the client computer or the account.
class ResolveUserTest : public ::testing::Test {
  protected:
    ResolveUserTest() : model(view, ServerContext{&direct, {}, {}, {}}) {
        direct.nt = false;
        direct.Local().sessions = {{1, "PC1", "alice"}, {2, "PC2", "bob"}};
        model.AddComputer("", "", false);
    }
    // The model is built from the view and the address of direct, so both have to stay declared
    // before it.
    FakeNetSource direct;
    FakeView view;
    ConnectionModel model;
};

TEST_F(ResolveUserTest, MatchesComputerOrAccountExactly) {
    const struct {
        const char* client;
        const char* wantClient;
        const char* wantUser;
    } cases[] = {
        {"PC1", "PC1", "alice"},
        {"bob", "PC2", "bob"},
        {"pc1", "pc1", "Not known"},
        {"carol", "carol", "Not known"},
    };
    for (const auto& c : cases) {
        // Both strings are read or replaced in place. "bob" is an account, so client becomes "PC2"
        // and user "bob"; without a match client keeps its text and user becomes "Not known",
        // never the stale value.
        std::string client = c.client, user = "stale";
        ResolveConnectionUser(model.ServerList, nullptr, client, user);
        EXPECT_EQ(client, c.wantClient);
        EXPECT_EQ(user, c.wantUser);
    }
    // One release for each of the four calls, including the two that found no match.
    EXPECT_EQ(direct.CallCount("SessionsExit"), 4);
}

TEST_F(ResolveUserTest, FailedListingSkipsTheReleaseFailedReleaseIsFatal) {
    std::string client = "PC1", user;
    // A listing that failed has nothing to release, so SessionsExit must not be called.
    direct.Local().sessionsInit = -5;
    ResolveConnectionUser(model.ServerList, nullptr, client, user);
    EXPECT_EQ(user, "Not known");
    EXPECT_EQ(direct.CallCount("SessionsExit"), 0);

    // Lifting the forced failure lets the listing succeed again; otherwise the failing release
    // would never be reached.
    direct.Local().sessionsInit.reset();
    direct.Local().sessionsExit = -1;
    EXPECT_THROW(ResolveConnectionUser(model.ServerList, nullptr, client, user), DiagnosticFailure);
}

}  // namespace
}  // namespace vantry::test
