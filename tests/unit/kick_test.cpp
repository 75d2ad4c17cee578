// The disconnection engine: modes, the rules of a tick, the manual command, one disconnection.
#include <gtest/gtest.h>

#include "core/Server.h"
#include "policy/IPFilter.h"
#include "policy/Kick.h"
#include "policy/KickList.h"
#include "policy/ProgramTrigger.h"
#include "support/FakeNetSource.h"
#include "support/FakeRunningPrograms.h"
#include "support/FakeSecurityLog.h"
#include "support/TickHarness.h"

namespace vantry::test {
namespace {

// Runs the disconnection engine against a scripted network source, with a tick harness supplying
// model, view, message box and clock. Tests arrange connections in the source and call Tick; the
// cycle reads users into the model, then calls the engine's rules through a hook, and the kicks
// reaching the source are compared in order. The engine reads settings and list at the time of
// each tick, so a test may change them after construction. Some tests need several ticks, because
// a kicked user's record moves to the history only on the tick after the kick.
class KickTest : public ::testing::Test {
  protected:
    KickTest() {
        src.AddShare("docs", "/srv/docs");
        // Without this hook a tick only refreshes the model; tests that need the users seen before
        // any rule runs install it later themselves.
        h.cycle.ApplyDisconnectRules = [this] { engine.ApplyDisconnectRules(); };
        // The engine has to be switched off explicitly: left in its initial mode it disconnects
        // everyone, as KickFailureTest relies on.
        engine.SetDisconnectMode(DisconnectMode::KickNobody);
        // Zero turns the idle limit and the maximum off, so each test enables just the rule it is
        // about.
        settings.Idle = 0;
        settings.MaxNumber = 0;
        h.settings.Siren = false;
    }
    void Connect(const std::string& client, const std::string& account = "u") {
        src.Connect("docs", client, account);
    }
    // Client names in the order the kicks reached the source, in the form handed to it, which on
    // the NT family carries two leading backslashes.
    std::vector<std::string> Kicked() const {
        std::vector<std::string> clients;
        for (const auto& k : src.kicks)
            clients.push_back(k.client);
        return clients;
    }
    // Looks in the live chain, so it returns null once the user's departure has been processed.
    // Callers that dereference the result directly must do so while the record still exists.
    TUser* User(const std::string& key) {
        UserNodeT* r = FindUserNode(local->Users, key);
        return r ? r->User : nullptr;
    }
    // Searches the history tree, where a user's object outlives the record in the live chain. Only
    // direct children of the computer's node are compared, and the first node with that text wins.
    TUser* FormerUser(const std::string& key) {
        for (auto& c : local->FormerNode->Children()) {
            if (c->Text() == key)
                return dynamic_cast<TUser*>(c->Data());
        }
        return nullptr;
    }

    // Declaration order matters: the harness is built on the source, and the engine on the
    // harness, log, settings and list. Destruction runs in reverse, so the engine goes before the
    // things it refers to.
    FakeNetSource src;
    TickHarness h{src};
    FakeLog log;
    KickSettings settings;
    TKickList list;
    TKickEngine engine{KickEnv{h.model, h.view, h.box, h.clock, log}, settings, &list};
    // This initializer runs before the constructor body, so the computer is in the model before
    // the share is added to the source and before the mode is set.
    ServerNodeT* local = &h.AddComputer();
};

TEST(KickModeTest, StoredModeAndItsViews) {
    // With no stored value the mode is Disconnect All whatever the number says; the same 0 means
    // KickNobody once it counts as stored.
    EXPECT_EQ(ModeFromSetting(false, 0), DisconnectMode::KickAll);
    // Values outside 0 to 2, here 3 and -1, fall back to disconnecting nobody.
    const std::pair<int, DisconnectMode> cases[] = {{0, DisconnectMode::KickNobody},
                                                    {1, DisconnectMode::KickList},
                                                    {2, DisconnectMode::KickAll},
                                                    {3, DisconnectMode::KickNobody},
                                                    {-1, DisconnectMode::KickNobody}};
    for (const auto& [stored, mode] : cases)
        EXPECT_EQ(ModeFromSetting(true, stored), mode) << stored;
    EXPECT_STREQ(ModeStatusText(DisconnectMode::KickAll), "Disconnect mode: [Disconnect All]");
    EXPECT_STREQ(ModeStatusText(DisconnectMode::KickList), "Disconnect mode: [Use List]");
    EXPECT_STREQ(ModeStatusText(DisconnectMode::KickNobody), "Disconnect mode: [OFF]");
}

TEST_F(KickTest, SetModeUpdatesStatusPanelAndEveryListener) {
    std::vector<DisconnectMode> seen;
    // Registered after the fixture has already chosen KickNobody, so the listener must hear
    // exactly one mode.
    engine.AddModeListener([&](DisconnectMode m) { seen.push_back(m); });
    engine.SetDisconnectMode(DisconnectMode::KickList);
    EXPECT_EQ(engine.Mode(), DisconnectMode::KickList);
    EXPECT_EQ(h.view.statusPanels[0].back(), "Disconnect mode: [Use List]");
    EXPECT_EQ(seen, (std::vector<DisconnectMode>{DisconnectMode::KickList}));
}

TEST_F(KickTest, KickAllDisconnectsEveryKnownSessionAndTheHistoryShowsKicked) {
    engine.SetDisconnectMode(DisconnectMode::KickAll);
    Connect("PC1");
    Connect("PC2");
    src.Local().sessions.push_back({0, "GHOST", "x"});  // a session the model does not hold
    // An open file gives the history a third level, which lets the last check prove that the
    // kicked status reaches files as well as shares.
    src.OpenFile("/srv/docs/a", "u");
    h.Tick();
    EXPECT_EQ(Kicked(), (std::vector<std::string>{"\\\\PC1", "\\\\PC2"}));
    // The record is still live after the tick that kicked it; the status is set at once, before
    // the departure is noticed.
    EXPECT_EQ(User("PC1")->ExitStatus, ConnectionStatus::Kicked);
    // The second tick finds the connections gone, which ends the user and fills in ExitTime. It
    // must keep the Kicked status and not replace it with an ordinary logoff.
    h.Tick();
    TUser* gone = FormerUser("PC1");
    ASSERT_NE(gone, nullptr);
    EXPECT_NE(gone->ExitTime, 0);
    EXPECT_EQ(gone->ExitStatus, ConnectionStatus::Kicked);
    // Path in the history tree: computer, first user, that user's first share; the file hangs one
    // level below.
    TreeNode* share = local->FormerNode->Children()[0]->Children()[0].get();
    EXPECT_EQ(share->Data()->ExitStatus, ConnectionStatus::Kicked);
    EXPECT_EQ(share->Children()[0]->Data()->ExitStatus, ConnectionStatus::Kicked);
}

// With an empty model even Disconnect All must not open a session listing on the computer.
TEST_F(KickTest, NoUsersNoSweep) {
    engine.SetDisconnectMode(DisconnectMode::KickAll);
    h.Tick();
    EXPECT_EQ(src.CallCount("SessionsInit"), 0);
}

// The limit is 5 minutes, or 300 seconds: 299 and exactly 300 leave the user alone, 301
// disconnects. Each case builds its own source, harness and engine so no clock time or kick
// carries over.
TEST_F(KickTest, IdleLimitIsStrictlyExceeded) {
    const struct {
        double secondsIdle;
        bool kicked;
    } cases[] = {{299, false}, {300, false}, {301, true}};
    for (const auto& c : cases) {
        FakeNetSource s;
        s.AddShare("docs", "/d");
        s.Connect("docs", "PC1", "u");
        TickHarness t(s);
        FakeLog l;
        KickSettings k{5, 0, false, false};
        // The disconnect list is an optional argument; an engine built without one still applies
        // the idle rule.
        TKickEngine e(KickEnv{t.model, t.view, t.box, t.clock, l}, k);
        e.SetDisconnectMode(DisconnectMode::KickNobody);
        t.AddComputer();
        t.Tick();  // sees the user
        // Rules are hooked in only after the user has been recorded, so the idle time measured is
        // the amount the clock advances next.
        t.cycle.ApplyDisconnectRules = [&] { e.ApplyDisconnectRules(); };
        t.clock.AdvanceSeconds(c.secondsIdle);
        t.Tick();
        EXPECT_EQ(s.kicks.size(), c.kicked ? 1u : 0u) << c.secondsIdle << " s idle";
    }
}

// An excess is worked off one user per tick, latest connection first. Four users against a maximum
// of 1 take three ticks, for PC4, PC3 and PC2, and PC1 remains.
TEST_F(KickTest, MaximumTakesTheLastUserOnePerTick) {
    settings.MaxNumber = 1;
    for (const char* pc : {"PC1", "PC2", "PC3", "PC4"})
        Connect(pc);
    h.Tick();
    h.Tick();
    h.Tick();
    EXPECT_EQ(Kicked(), (std::vector<std::string>{"\\\\PC4", "\\\\PC3", "\\\\PC2"}));
    // One more tick shows that the rule stops at the maximum itself: a count of 1 does not exceed
    // 1.
    h.Tick();
    EXPECT_EQ(src.kicks.size(), 3u) << "one user left: within the maximum";
    EXPECT_EQ(h.model.CurrentUserCount(), 1);
}

// Three users against a maximum of 2 make the maximum rule take PC3 first. The sweep then takes
// PC1 and PC2 in the same tick, and PC3 is not kicked a second time because its session has
// already gone from the source.
TEST_F(KickTest, MaximumRunsBeforeTheSweepOfAll) {
    settings.MaxNumber = 2;
    engine.SetDisconnectMode(DisconnectMode::KickAll);
    Connect("PC1");
    Connect("PC2");
    Connect("PC3");
    h.Tick();
    EXPECT_EQ(Kicked(), (std::vector<std::string>{"\\\\PC3", "\\\\PC1", "\\\\PC2"}));
}

TEST_F(KickTest, ListModeTakesOnlyListedAddresses) {
    engine.SetDisconnectMode(DisconnectMode::KickList);
    Connect("PC1");
    Connect("PC2");
    // The first tick creates the records, and nobody is kicked because the list is still empty.
    // Addresses can be assigned only after this, since they live on those records.
    h.Tick();
    User("PC1")->IP = "10.0.0.5";
    User("PC2")->IP = "10.0.0.6";
    // Matching goes by the address: the entry's other text is not PC1's name, yet PC1 is taken.
    list.Entries = {{"ANYONE", "10.0.0.5"}};
    h.Tick();
    EXPECT_EQ(Kicked(), (std::vector<std::string>{"\\\\PC1"}));
}

TEST_F(KickTest, IpFilterThrowsOffMatchingAddressesInModeOffOnlyWhileSwitchedOn) {
    TIPFilterList filter;
    filter.Patterns = {"192.168.1.*", "10.0.0.?"};
    engine.IPFilter = &filter;
    Connect("PC1");
    Connect("PC2");
    Connect("PC3");
    h.Tick();
    User("PC1")->IP = "192.168.1.7";
    User("PC2")->IP = "10.0.0.15";
    User("PC3")->IP = "10.0.0.5";
    h.Tick();
    EXPECT_TRUE(Kicked().empty()) << "switched off";
    // Attaching a filter is not enough; this switch decides, and a change to it takes effect on
    // the next tick.
    settings.IPFilter = true;
    h.Tick();
    EXPECT_EQ(Kicked(), (std::vector<std::string>{"\\\\PC1", "\\\\PC3"}));
    EXPECT_EQ(User("PC2")->ExitStatus, ConnectionStatus::LoggedOff);
}

TEST_F(KickTest, EverySessionOfOneClientGoesInOneSweep) {
    engine.SetDisconnectMode(DisconnectMode::KickAll);
    // Keeps both of PC1's sessions listed while the sweep runs, so it must issue one kick per
    // session, not one per client.
    src.kickDisconnects = false;
    Connect("PC1");
    src.Local().sessions.push_back({0, "PC1", "other"});
    h.Tick();
    EXPECT_EQ(Kicked(), (std::vector<std::string>{"\\\\PC1", "\\\\PC1"}));
}

TEST(KickRuleLogTest, EveryDisconnectionNamesClientShareAndTheRuleOnceInTheMainLog) {
    // A client connected to several shares gets a single line with the share names joined by a
    // comma, not one line per share.
    const std::string who =
        "Disconnected PC1 (account alice, address 10.0.0.5) from docs, pub on this computer";
    // Each row enables one cause and gives the exact log line expected. The settings are, in
    // order, idle minutes, maximum number of users, IP filter switch and program switch.
    const struct {
        const char* rule;
        DisconnectMode mode;
        KickSettings settings;
        bool listed, filtered, program, byHand;
        std::string line;
    } cases[] = {
        {"mode",
         DisconnectMode::KickAll,
         {0, 0, false, false},
         false,
         false,
         false,
         false,
         who + ", rule: mode Disconnect All"},
        {"list",
         DisconnectMode::KickList,
         {0, 0, false, false},
         true,
         false,
         false,
         false,
         who + ", rule: address 10.0.0.5 is on the disconnect list"},
        {"idle",
         DisconnectMode::KickNobody,
         {5, 0, false, false},
         false,
         false,
         false,
         false,
         who + ", rule: idle for more than 5 minutes"},
        {"maximum",
         DisconnectMode::KickNobody,
         {0, 1, false, false},
         false,
         false,
         false,
         false,
         "Disconnected PC2 (account bob, address 10.0.0.6) from docs on this computer, rule: more than 1 "
         "user "
         "at once (maximum)"},
        {"program",
         DisconnectMode::KickNobody,
         {0, 0, false, true},
         false,
         false,
         true,
         false,
         who + ", rule: listed program /OPT/GAME is running"},
        {"IP filter",
         DisconnectMode::KickNobody,
         {0, 0, true, false},
         false,
         true,
         false,
         false,
         who + ", rule: address 10.0.0.5 matches the IP filter"},
        {"by hand",
         DisconnectMode::KickNobody,
         {0, 0, false, false},
         false,
         false,
         false,
         true,
         who + ", rule: disconnected by hand"},
    };
    for (const auto& c : cases) {
        FakeNetSource s;
        s.AddShare("docs", "/d");
        s.AddShare("pub", "/p");
        s.Connect("docs", "PC1", "alice");
        s.Connect("pub", "PC1", "alice");
        s.kickDisconnects = false;  // the sessions stay: one line however many ticks
        TickHarness t(s);
        t.settings.Siren = false;
        FakeLog l;
        // Everything starts switched off. The engine keeps looking at this object, so assigning
        // the row's settings to it further down turns the rule on without rebuilding the engine.
        KickSettings k{0, 0, false, false};
        TKickList list;
        TKickEngine e(KickEnv{t.model, t.view, t.box, t.clock, l}, k, &list);
        TIPFilterList filter;
        filter.Patterns = {"10.0.0.5"};
        e.IPFilter = &filter;
        TProgramList programs;
        programs.Paths = {"/OPT/GAME"};
        FakeRunningPrograms running;
        TProgramTrigger trigger(e, programs, running);
        e.ProgramTrigger = &trigger;
        e.SetDisconnectMode(DisconnectMode::KickNobody);
        ServerNodeT& local = t.AddComputer();
        t.Tick();
        // PC2 joins after PC1 has been recorded, which makes it the latest user and therefore the
        // one the maximum removes; its line names bob and only the docs share.
        if (c.settings.MaxNumber != 0) {
            s.Connect("docs", "PC2", "bob");
            t.Tick();
            FindUserNode(local.Users, "PC2")->User->IP = "10.0.0.6";
        }
        FindUserNode(local.Users, "PC1")->User->IP = "10.0.0.5";
        if (c.listed)
            list.Entries = {{"ANYONE", "10.0.0.5"}};
        // The running path differs in letter case from the listed one and still has to match; the
        // log line shows the listed spelling.
        if (c.program)
            running.running = {"/opt/game"};
        std::vector<KickReport> told;
        e.Disconnected = [&](const KickReport& r) { told.push_back(r); };
        // Rules go live only now, when users, addresses, list and running programs are all in
        // place, so the setup ticks cannot produce a line of their own.
        k = c.settings;
        e.SetDisconnectMode(c.mode);
        t.cycle.ApplyDisconnectRules = [&] { e.ApplyDisconnectRules(); };
        // Six minutes exceeds the 5-minute limit of the idle row; the other rows have an idle
        // limit of 0 and are unaffected by the time passing.
        t.clock.AdvanceSeconds(6 * 60);
        // The manual command needs no tick: it acts on the user node selected in the current
        // connections tree.
        if (c.byHand) {
            t.view.page = Page::CurrentConnections;
            t.model.TreeViewCurrent.Select(FindUserNode(local.Users, "PC1")->CurrentNode);
            e.KickButtonClick();
        } else {
            // Both ticks find the same sessions and the same matching rule, yet the second must
            // add neither a line nor a report.
            t.Tick();
            t.Tick();
        }
        EXPECT_EQ(l.lines, (std::vector<std::string>{c.line})) << c.rule;
        // The Disconnected callback must fire exactly once, and its report must carry enough to
        // rebuild the same line that went to the log.
        ASSERT_EQ(told.size(), 1u) << c.rule;
        EXPECT_EQ(KickLogLine(told[0]), c.line) << c.rule;
    }
}

TEST_F(KickTest, FailedDisconnectionIsLoggedAndNotRecordedAsKicked) {
    engine.SetDisconnectMode(DisconnectMode::KickAll);
    // A positive error code means that this one disconnection was refused: it is logged, the user
    // keeps the default exit status, and the program goes on. Contrast -1 in KickFailureTest,
    // which ends the program.
    src.kickResult = 2312;
    Connect("PC1");
    h.Tick();
    EXPECT_EQ(User("PC1")->ExitStatus, ConnectionStatus::LoggedOff);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "Disconnecting PC1 from this computer failed (error 2312)");
    EXPECT_FALSE(h.app.terminated);
}

TEST(KickRuleTest, EveryDisconnectionNamesItsRuleForTheJournal) {
    enum class Setup { Mode, Program, List, Idle, Maximum, IPFilter, ByHand, Failed };
    // The Failed row expects the rule "mode" because Disconnect All is what triggers the attempt
    // that then fails.
    const struct {
        Setup setup;
        const char* rule;
    } cases[] = {{Setup::Mode, "mode"},       {Setup::Program, "program"}, {Setup::List, "list"},
                 {Setup::Idle, "idle limit"}, {Setup::Maximum, "maximum"}, {Setup::IPFilter, "IP filter"},
                 {Setup::ByHand, "by hand"},  {Setup::Failed, "mode"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        FakeNetSource s;
        s.AddShare("docs", "/d");
        s.AddShare("pub", "/p");
        // PC0 connects first so that PC1 is the latest user and the maximum takes PC1, letting
        // every case share the same checks.
        if (c.setup == Setup::Maximum)
            s.Connect("docs", "PC0", "bob");
        s.Connect("docs", "PC1", "alice");
        s.Connect("pub", "PC1", "alice");
        TickHarness t(s);
        t.settings.Siren = false;
        FakeLog l;
        FakeSecurityLog security;
        KickSettings k{c.setup == Setup::Idle ? 5 : 0, c.setup == Setup::Maximum ? 1 : 0,
                       c.setup == Setup::IPFilter, c.setup == Setup::Program};
        TKickList list;
        // In every case PC1's address is both on this list and covered by the filter below. Only
        // the mode and the switches decide which rule acts, so the journal must name that rule and
        // not merely one that would match.
        list.Entries = {{"ANYONE", "10.0.0.5"}};
        TIPFilterList filter;
        filter.Patterns = {"10.0.0.*"};
        TKickEngine e(KickEnv{t.model, t.view, t.box, t.clock, l}, k, &list);
        FakeRunningPrograms running;
        const TProgramList programs{{"/USR/BIN/GAME"}};
        TProgramTrigger trigger(e, programs, running);
        e.IPFilter = &filter;
        e.ProgramTrigger = &trigger;
        e.Security = &security;
        e.SetDisconnectMode(DisconnectMode::KickNobody);
        // The cycle and the engine write to the same journal: the cycle records new connections,
        // the engine records disconnections with their rule.
        t.cycle.Security = &security;
        ServerNodeT& local = t.AddComputer();
        t.Tick();  // sees the users
        // One record per user, not per share: PC1 holds two shares but yields a single entry. With
        // PC0 present there are two, PC1's being the last.
        ASSERT_EQ(security.Records().size(), c.setup == Setup::Maximum ? 2u : 1u);
        EXPECT_EQ(security.Records().back().kind, SecurityEvent::NewConnection);
        EXPECT_EQ(security.Records().back().Field("CLIENT"), "PC1");
        EXPECT_EQ(security.Records().back().Field("ACCOUNT"), "alice");
        EXPECT_EQ(security.Records().back().Field("AT_START"), "1");
        UserNodeT* pc1 = FindUserNode(local.Users, "PC1");
        pc1->User->IP = "10.0.0.5";
        // Hooked in after the address is set, so the first pass of the rules already sees PC1 with
        // 10.0.0.5.
        t.cycle.ApplyDisconnectRules = [&] { e.ApplyDisconnectRules(); };
        switch (c.setup) {
            case Setup::Mode:
                e.SetDisconnectMode(DisconnectMode::KickAll);
                break;
            case Setup::Failed:
                e.SetDisconnectMode(DisconnectMode::KickAll);
                s.kickResult = 2312;
                break;
            case Setup::Program:
                running.running = {"/usr/bin/game"};
                break;
            case Setup::List:
                e.SetDisconnectMode(DisconnectMode::KickList);
                break;
            case Setup::Idle:
                // One second past the 5-minute limit, which is 300 seconds.
                t.clock.AdvanceSeconds(301);
                break;
            // Nothing to do here: both rules were switched on through the settings when the engine
            // was built, and they act on the next tick.
            case Setup::Maximum:
            case Setup::IPFilter:
                break;
            case Setup::ByHand:
                // Removing the hook keeps the closing tick from applying any rule, so the command
                // is the only possible source of the record.
                t.cycle.ApplyDisconnectRules = nullptr;
                t.view.page = Page::CurrentConnections;
                t.model.TreeViewCurrent.Select(pc1->CurrentNode);
                e.KickButtonClick();
                break;
        }
        t.Tick();
        const auto records = security.Records();
        const auto& last = records.back();
        EXPECT_EQ(last.kind, c.setup == Setup::Failed ? SecurityEvent::FailedDisconnection
                                                      : SecurityEvent::Disconnection);
        EXPECT_EQ(last.Field("CLIENT"), "PC1");
        EXPECT_EQ(last.Field("RULE"), c.rule);
        EXPECT_EQ(last.Field("SHARE"), "docs, pub");
        EXPECT_EQ(last.Field("ACCOUNT"), "alice");
        EXPECT_EQ(last.Field("CLIENT_ADDRESS"), "10.0.0.5");
        EXPECT_EQ(last.Field("COMPUTER"), "this computer");
        // Only a failed attempt carries an error number; a successful one must leave the field
        // out.
        EXPECT_EQ(last.Field("ERROR"), c.setup == Setup::Failed ? "2312" : "<none>");
        // A client with two shares is still disconnected with one call.
        EXPECT_EQ(s.kicks.size(), 1u) << "PC0 stays";
    }
}

// The source can fail in two places, in the disconnection itself or when the session listing is
// closed. Each shows one message naming the step and ends the program.
TEST(KickFailureTest, SourceFailureStopsTheProgram) {
    for (const bool failKick : {true, false}) {
        FakeNetSource s;
        s.AddShare("docs", "/d");
        s.Connect("docs", "PC1", "u");
        if (failKick) {
            s.kickResult = -1;
        } else {
            s.Local().sessionsExit = -1;
        }
        TickHarness t(s);
        FakeLog l;
        KickSettings k{0, 0, false, false};
        // No mode is set here: the test depends on a new engine starting out by disconnecting
        // everyone, since otherwise no listing would be opened and neither failure could occur.
        TKickEngine e(KickEnv{t.model, t.view, t.box, t.clock, l}, k);
        t.cycle.ApplyDisconnectRules = [&] { e.ApplyDisconnectRules(); };
        t.AddComputer();
        t.Tick();
        EXPECT_EQ(t.box.Texts(),
                  (std::vector<std::string>{failKick ? "Debug: DisconnectUser" : "Debug: SessionsExit"}));
        EXPECT_TRUE(t.app.terminated);
    }
}

TEST_F(KickTest, NegativeSessionListingSkipsTheComputer) {
    engine.SetDisconnectMode(DisconnectMode::KickAll);
    Connect("PC1");
    // A negative result means no listing was opened, so there is nothing to walk and nothing to
    // close. The computer is passed over without a message, unlike a failure while closing.
    src.Local().sessionsInit = -5;
    h.Tick();
    EXPECT_TRUE(src.kicks.empty());
    EXPECT_EQ(src.CallCount("SessionsExit"), 0);
    EXPECT_TRUE(h.box.shown.empty());
}

TEST_F(KickTest, ManualCommandSelectionRules) {
    Connect("PC1");
    h.Tick();
    UserNodeT* rec = FindUserNode(local->Users, "PC1");
    ShareNodeT* share = rec->Shares.get();
    // Only a user node can be disconnected; a computer, a share or an empty selection brings up
    // the message instead. The last row shows that the history selection counts on the Main page
    // as well as on its own page.
    const struct {
        const char* name;
        Page page;
        TreeNode* current;
        TreeNode* former;
        bool kicks;
    } cases[] = {
        {"nothing selected", Page::CurrentConnections, nullptr, nullptr, false},
        {"computer", Page::CurrentConnections, local->CurrentNode, nullptr, false},
        {"share", Page::CurrentConnections, share->CurrentNode, nullptr, false},
        {"current user", Page::CurrentConnections, rec->CurrentNode, nullptr, true},
        {"former open user", Page::FormerConnections, nullptr, rec->FormerNode, true},
        {"former user on another page", Page::Main, nullptr, rec->FormerNode, true},
    };
    // The user has to stay connected through all rows, because three of them kick the same one.
    src.kickDisconnects = false;
    for (const auto& c : cases) {
        h.view.page = c.page;
        h.model.TreeViewCurrent.Select(c.current);
        h.model.TreeViewFormer.Select(c.former);
        // Messages and kicks are cleared for every row, so each check sees the effect of a single
        // command.
        h.box.shown.clear();
        src.kicks.clear();
        h.cycle.RunGuarded([&] { engine.KickButtonClick(); });
        EXPECT_EQ(src.kicks.size(), c.kicks ? 1u : 0u) << c.name;
        EXPECT_EQ(h.box.Texts(),
                  c.kicks ? std::vector<std::string>{} : std::vector<std::string>{"No current user selected"})
            << c.name;
    }
}

TEST_F(KickTest, ManualCommandRefusesAnEndedFormerUser) {
    Connect("PC1");
    h.Tick();
    // The history node stays valid after the user has left, so it can still be selected; the
    // command must notice that the user has ended and refuse.
    TreeNode* former = FindUserNode(local->Users, "PC1")->FormerNode;
    src.Disconnect("PC1");
    h.Tick();
    h.view.page = Page::FormerConnections;
    h.model.TreeViewFormer.Select(former);
    engine.KickButtonClick();
    EXPECT_EQ(h.box.Texts(), (std::vector<std::string>{"No current user selected"}));
}

TEST_F(KickTest, OneDisconnectionArgumentsPerFamily) {
    src.kickDisconnects = false;
    EXPECT_EQ(engine.KickUserNT95("", "PC1", 0), 0);
    ASSERT_EQ(src.kicks.size(), 1u);
    EXPECT_EQ(src.kicks[0].client, "\\\\PC1");
    EXPECT_FALSE(src.kicks[0].user.has_value()) << "no user name on the NT family";

    // The other family takes the client name without backslashes and needs a session key. The key
    // used here is wider than 16 bits, so the cut from 0x12345 to 0x2345 is visible.
    src.nt = false;
    engine.KickUserNT95("", "PC1", 0x12345);
    EXPECT_EQ(src.kicks[1].client, "PC1");
    EXPECT_EQ(src.kicks[1].key, 0x2345) << "the key's low 16 bits";
}

}  // namespace
}  // namespace vantry::test
