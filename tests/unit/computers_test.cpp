// Monitored computers: the add rules, the connection check with its password loop, the marks
// of on line and off line, the server list, reconnecting and deleting a computer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/Model.h"
#include "core/Server.h"
#include "netinfo/Computers.h"
#include "netinfo/ServerAdd.h"
#include "platform/AdminShare.h"
#include "platform/AgentStream.h"
#include "platform/Dispatcher.h"
#include "support/FakeNetSource.h"
#include "support/FakePasswordPrompt.h"
#include "support/FakeServerList.h"
#include "support/FakeView.h"
#include "support/TickHarness.h"

namespace vantry::test {
namespace {

// Given to AddServer as the system's own name for the local computer, without backslashes. Typed
// as \\VANTRYBOX, in upper, lower or mixed case, it means the local computer, which is stored
// under the empty name; the same word without the backslashes is stored as a computer of its own.
constexpr const char* kLocal = "VANTRYBOX";
const std::string kInvalidPc = "Password is invalid for \\\\PC, enter valid password";

// Answers each computer's checks in order; 0 once its answers are used up.
class FakeAdminShare final : public IAdminShare {
  public:
    std::map<std::string, std::deque<int>> results;
    std::vector<std::pair<std::string, std::string>> calls;  // name, password

    int Connect(const std::string& name, const std::string& password) override {
        calls.emplace_back(name, password);
        // operator[] makes an empty queue for a name without scripted answers. The local
        // computer's answers must stand under the empty string, because the lookup uses the stored
        // name.
        auto& queue = results[name];
        if (queue.empty())
            return 0;
        const int r = queue.front();
        queue.pop_front();
        return r;
    }
};

PasswordEntry Ok(std::string first, std::string second) {
    return {true, std::move(first), std::move(second)};
}
// A cancelled dialog still carries the typed texts, because the loop is expected to keep the first
// field as the computer's password even then.
PasswordEntry Cancelled(std::string first, std::string second = "") {
    return {false, std::move(first), std::move(second)};
}

// The connection model and every hook the computers' logic uses.
struct World {
    // The order of the members matters: model is built from view, and env takes in every member
    // above it. Each must stand before its user and, as members are destroyed in reverse order,
    // outlives it.
    FakeView view;
    FakeMessageBox box;
    Dispatcher dispatch;
    ConnectionModel model{view};
    FakeAdminShare admin;
    FakePrompt prompt;
    FakeServerList list;
    FakeLog log;
    ComputersEnv env{model, view, box, dispatch, admin, prompt, list.Hooks(), &log};

    // Puts a computer straight into the model, so no check is made and admin.calls stays empty. It
    // shows the list once, which tests that count rebuilds have to add in.
    ServerNodeT& Listed(const std::string& name, const std::string& password = "") {
        ServerNodeT& node = model.AddComputer(name, password, false);
        list.Hooks().Show(SharesTabEnter(model.ServerList));
        return node;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        ForEachNode(model.ServerList, [&](const ServerNodeT& n) { names.push_back(n.Name); });
        return names;
    }
};

// The node's state as all three views show it: tree entries and server-list row agree.
void ExpectMarks(World& w, const ServerNodeT& node, bool online) {
    const int overlay = online ? image::kOverlayNone : image::kOverlayOffline;
    EXPECT_EQ(node.Online, online);
    EXPECT_EQ(node.CurrentNode->OverlayIndex, overlay) << "current-connections entry";
    EXPECT_EQ(node.FormerNode->OverlayIndex, overlay) << "former-connections entry";
    const ServerListRow* row = w.list.Row(node.Name);
    // Fatal, because the row is dereferenced next. It leaves only this helper, not the test that
    // called it.
    ASSERT_NE(row, nullptr) << "row of " << node.Name;
    EXPECT_EQ(row->Overlay, overlay) << "server-list row";
}

// ---- Add a server -------------------------------------------------------------------------

struct AddCase {
    const char* what;
    std::vector<std::string> listed;  // computers already there
    std::string typed, password, confirm;
    AddServerResult result;
    std::string stored;  // the new computer's name, when added
    std::vector<std::string> boxes;
    // Defaulted so that only the row about the system's spelling gives it: there "box" from the
    // system and \\Box from the dialog still mean the local computer.
    const char* local = kLocal;  // as the system gives it
};

TEST(AddServer, RulesOverTheDialogsTexts) {
    // An empty stored name has two meanings in these rows: for an added computer it is the local
    // one's name, for a refused one it is not looked at.
    const AddCase cases[] = {
        {"empty name is the local computer", {}, "", "pw", "pw", AddServerResult::Added, "", {}},
        {"local name as the system gives it", {}, "\\\\VANTRYBOX", "", "", AddServerResult::Added, "", {}},
        {"local name typed in lower case", {}, "\\\\vantrybox", "", "", AddServerResult::Added, "", {}},
        {"name without backslashes kept as typed, upper-cased",
         {},
         "fileSrv",
         "x",
         "x",
         AddServerResult::Added,
         "FILESRV",
         {}},
        {"local name without its backslashes is another computer",
         {},
         "vantrybox",
         "",
         "",
         AddServerResult::Added,
         "VANTRYBOX",
         {}},
        {"named computer upper-cased",
         {"\\\\OTHER"},
         "\\\\Files-2",
         "",
         "",
         AddServerResult::Added,
         "\\\\FILES-2",
         {}},
        {"passwords differ",
         {},
         "\\\\PC",
         "a",
         "b",
         AddServerResult::PasswordsDiffer,
         "",
         {"Passwords do not match"}},
        {"passwords are compared before the list",
         {""},
         "",
         "a",
         "b",
         AddServerResult::PasswordsDiffer,
         "",
         {"Passwords do not match"}},
        {"listed in another letter case",
         {"\\\\PC"},
         "\\\\pc",
         "",
         "",
         AddServerResult::AlreadyListed,
         "",
         {"Server already in serverlist!"}},
        {"local computer listed, typed by name",
         {""},
         "\\\\VantryBox",
         "",
         "",
         AddServerResult::AlreadyListed,
         "",
         {"Server already in serverlist!"}},
        {"system name in lower case", {}, "\\\\Box", "", "", AddServerResult::Added, "", {}, "box"},
    };
    for (const AddCase& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        for (const auto& name : c.listed)
            w.Listed(name);
        const std::vector<std::string> before = w.Names();
        // Listed has shown the list once for each computer set up. Counting starts again here, so
        // that a refused add can be seen to show nothing.
        w.list.shown = 0;

        EXPECT_EQ(AddServer(w.env, c.typed, c.password, c.confirm, c.local), c.result);
        EXPECT_EQ(w.box.Texts(), c.boxes);
        if (c.result != AddServerResult::Added) {
            EXPECT_EQ(w.Names(), before) << "nothing added";
            EXPECT_EQ(w.model.TreeViewCurrent.Roots().size(), before.size());
            EXPECT_TRUE(w.admin.calls.empty()) << "no check";
            EXPECT_EQ(w.list.shown, 0);
            continue;
        }
        ASSERT_EQ(w.Names().size(), before.size() + 1);
        ServerNodeT& added = *w.model.ServerList;
        EXPECT_EQ(added.Name, c.stored) << "new computers go to the front";
        EXPECT_EQ(added.Password, c.password);
        EXPECT_TRUE(added.Online);
        EXPECT_FALSE(added.Server->ViaAgent);
        EXPECT_EQ(added.Server->Name, c.stored);
        EXPECT_EQ(added.CurrentNode->Text(), c.stored);
        EXPECT_EQ(added.FormerNode->Text(), c.stored);
        EXPECT_EQ(added.CurrentNode->ImageIndex, image::kComputer);
        EXPECT_EQ(added.FormerNode->ImageIndex, image::kComputer);
        // For fileSrv with password x this is the single pair FILESRV and x: the name is
        // upper-cased before the check, the password goes as typed.
        const std::vector<std::pair<std::string, std::string>> checked = {{c.stored, c.password}};
        EXPECT_EQ(w.admin.calls, checked) << "checked once, under the stored name";
        EXPECT_NE(w.list.Row(c.stored), nullptr) << "the list was rebuilt with the new row";
    }
}

TEST(AddServer, LocalComputerTwiceIsRefused) {
    World w;
    EXPECT_EQ(AddServer(w.env, "", "", "", kLocal), AddServerResult::Added);
    EXPECT_EQ(AddServer(w.env, "", "", "", kLocal), AddServerResult::AlreadyListed);
    EXPECT_EQ(w.box.Texts(), std::vector<std::string>{"Server already in serverlist!"});
    EXPECT_EQ(w.Names(), std::vector<std::string>{""});
}

TEST(AddServer, LocalComputerNameIsTheHostNameUpperCasedToFifteenCharacters) {
    // Zero-filled, and gethostname is told one byte less than there is, so the last byte stays
    // zero and ends the string even if a long name is cut.
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string expected(host);
    // min keeps resize from padding a short name with zero bytes: 6 characters stay 6, while 20
    // become 15.
    expected.resize(std::min<std::size_t>(expected.size(), 15));
    for (char& ch : expected)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(LocalComputerName(), expected);
    EXPECT_EQ(DefaultServerName("BOX"), "\\\\BOX");
}

// ---- Server list ---------------------------------------------------------------------------

TEST(SharesTabEnter, OneRowPerComputerSortedWithTheOfflineMark) {
    World w;
    w.model.AddComputer("\\\\ZED", "", false);
    w.model.AddComputer("", "", false);
    ServerNodeT& alpha = w.model.AddComputer("\\\\ALPHA", "", false);
    // Only the flag is changed, not the overlays in the trees, so the mark expected in the row has
    // to come from Online.
    alpha.Online = false;
    const std::vector<ServerListRow> expected = {
        {"", image::kComputer, image::kOverlayNone},
        {"\\\\ALPHA", image::kComputer, image::kOverlayOffline},
        {"\\\\ZED", image::kComputer, image::kOverlayNone},
    };
    EXPECT_EQ(SharesTabEnter(w.model.ServerList), expected);
}

// ---- ADMINConnect and its password loop ------------------------------------------------------

class PasswordLoop : public ::testing::Test {
  protected:
    World w;
    // w is declared first, so it exists when Listed runs here. Each test gets a new fixture, and
    // with it a computer that is on line and holds the password "old".
    ServerNodeT& pc = w.Listed("\\\\PC", "old");
};

// Result 86 opens the prompt. The entry a and b differs, so a box appears and the prompt comes
// again without contacting the computer; the second entry matches, is stored, and the next check
// answers 0.
TEST_F(PasswordLoop, MismatchThenMatchStoresTheNewPasswordAndStaysOnline) {
    w.admin.results["\\\\PC"] = {86, 0};
    w.prompt.answers = {Ok("a", "b"), Ok("new", "new")};
    ADMINConnect(w.env, pc);
    EXPECT_EQ(w.box.Texts(), (std::vector<std::string>{kInvalidPc, "Passwords do not match"}));
    EXPECT_EQ(w.prompt.asked, 2);
    EXPECT_EQ(pc.Password, "new");
    const std::vector<std::pair<std::string, std::string>> calls = {{"\\\\PC", "old"}, {"\\\\PC", "new"}};
    EXPECT_EQ(w.admin.calls, calls) << "checked again with the new password";
    ExpectMarks(w, pc, true);
}

// The cancel ends the loop at once: the first field is kept, and the differing second one gives no
// mismatch box.
TEST_F(PasswordLoop, CancelKeepsTheFirstEntryAndGoesOffline) {
    w.admin.results["\\\\PC"] = {86};
    w.prompt.answers = {Cancelled("typed", "other")};
    ADMINConnect(w.env, pc);
    EXPECT_EQ(w.box.Texts(), std::vector<std::string>{kInvalidPc});
    EXPECT_EQ(pc.Password, "typed");
    EXPECT_EQ(w.admin.calls.size(), 1u) << "no new check after a cancel";
    ExpectMarks(w, pc, false);
}

TEST_F(PasswordLoop, MismatchThenCancelKeepsTheLastFirstEntry) {
    w.admin.results["\\\\PC"] = {86};
    w.prompt.answers = {Ok("a", "b"), Cancelled("c")};
    ADMINConnect(w.env, pc);
    EXPECT_EQ(w.box.Texts(), (std::vector<std::string>{kInvalidPc, "Passwords do not match"}));
    EXPECT_EQ(pc.Password, "c");
    ExpectMarks(w, pc, false);
}

// The answers 86, 86, 0 make three checks with two prompts between them; p1 is stored and refused,
// p2 accepted. A plain 0 leaves an offline computer off line, as the AdminConnect test shows, but
// the way through the password prompt brings it back.
TEST_F(PasswordLoop, RefusedAgainAsksAgainAndAnOfflineComputerComesBack) {
    SetServerOnline(pc, false, w.box, w.env.List.Mark);
    w.admin.results["\\\\PC"] = {86, 86, 0};
    w.prompt.answers = {Ok("p1", "p1"), Ok("p2", "p2")};
    ADMINConnect(w.env, pc);
    EXPECT_EQ(w.box.Texts(), (std::vector<std::string>{kInvalidPc, kInvalidPc}));
    EXPECT_EQ(w.admin.calls.size(), 3u);
    EXPECT_EQ(pc.Password, "p2");
    ExpectMarks(w, pc, true);
    // 1 is the show made by Listed in the fixture, 3 the checks answered 86, 86 and 0.
    EXPECT_EQ(w.list.shown, 1 + 3) << "every check rebuilds the list first";
}

// Every result but 86: named computers go off line unless it is 0 or 1326; otherwise, and for
// the local computer always, the state stays as it was.
TEST(AdminConnect, OtherResultsAndTheState) {
    for (const std::string name : {"", "\\\\PC"}) {
        for (int result : {0, 1326, 53, 5, 67, 1219, 2202}) {
            for (bool wasOnline : {true, false}) {
                SCOPED_TRACE("name '" + name + "' result " + std::to_string(result) +
                             (wasOnline ? " on line" : " off line"));
                World w;
                ServerNodeT& node = w.Listed(name);
                if (!wasOnline)
                    SetServerOnline(node, false, w.box, w.env.List.Mark);
                w.admin.results[name] = {result};
                ADMINConnect(w.env, node);
                // For \\PC, result 53 gives true, while 0 and 1326 give false; for the empty name
                // no result does.
                const bool goesOffline = !name.empty() && result != 0 && result != 1326;
                // With these results a check can only take a computer off line: one that began off
                // line stays so, even after 0.
                ExpectMarks(w, node, wasOnline && !goesOffline);
                // A failed check says why in the main log, with what to do.
                if (name.empty() || result == 0) {
                    EXPECT_TRUE(w.log.lines.empty());
                } else {
                    ASSERT_EQ(w.log.lines.size(), 1u);
                    EXPECT_EQ(w.log.lines[0], AdminFailureText(name, result));
                    // 1326 is the one failure here that leaves the state alone, so its log text
                    // differs. The other failures must say "marked off line", even for a computer
                    // that already was.
                    EXPECT_NE(w.log.lines[0].find(result == 1326 ? "stays as it was" : "marked off line"),
                              std::string::npos);
                }
                EXPECT_TRUE(w.box.shown.empty());
                EXPECT_EQ(w.prompt.asked, 0);
            }
        }
    }
}

// ---- Connect to server ---------------------------------------------------------------------

class FakeAgent final : public TAgentStream {
  public:
    explicit FakeAgent(bool opens) : opens_(opens) {}
    std::string Request(std::string_view) override { return {}; }
    bool Reopen() override {
        ++reopened;
        return opens_;
    }
    int reopened = 0;

  private:
    bool opens_;
};

// With nothing scripted the check answers 0, and the computer comes back on line, which
// ADMINConnect alone does not do after a 0. Then result 53 takes the same computer off line again.
TEST(ConnectToServer, BringsAnOfflineComputerBackOnAllThreeViews) {
    World w;
    ServerNodeT& pc = w.Listed("\\\\PC", "pw");
    SetServerOnline(pc, false, w.box, w.env.List.Mark);
    ExpectMarks(w, pc, false);
    ConnectToServer(w.env, "\\\\PC");
    ExpectMarks(w, pc, true);
    EXPECT_EQ(w.admin.calls, (std::vector<std::pair<std::string, std::string>>{{"\\\\PC", "pw"}}));

    w.admin.results["\\\\PC"] = {53};
    ConnectToServer(w.env, "\\\\PC");
    ExpectMarks(w, pc, false);
}

// The check answers 0 here, nothing being scripted, so the computer stays off line because of the
// failed Reopen: one attempt, one box, then one check.
TEST(ConnectToServer, AgentThatCannotBeReopenedLeavesItOffline) {
    World w;
    ServerNodeT& pc = w.Listed("\\\\PC");
    auto agent = std::make_unique<FakeAgent>(false);
    // The agent is moved into the server next; this plain pointer reads its counter and is valid
    // only while the server keeps that agent.
    FakeAgent* seen = agent.get();
    pc.Server->AgentStream = std::move(agent);
    SetServerOnline(pc, false, w.box, w.env.List.Mark);
    ConnectToServer(w.env, "\\\\PC");
    EXPECT_EQ(seen->reopened, 1);
    EXPECT_EQ(w.box.Texts(), std::vector<std::string>{"Daemon is not working correctly on \\\\PC"});
    EXPECT_EQ(w.admin.calls.size(), 1u) << "the check still runs";
    ExpectMarks(w, pc, false);
}

TEST(ConnectToServer, RowMarkInTheModelIsUsedWhenNoneIsGiven) {
    World w;
    ServerNodeT& pc = w.Listed("\\\\PC");
    // SetServerOnline gets no mark function below, so the row can be marked only through the one
    // stored in the model.
    w.model.Context.RowMark = w.env.List.Mark;
    SetServerOnline(pc, false, w.box);  // as the refresh cycle calls it
    ExpectMarks(w, pc, false);
}

TEST(ConnectToServer, UnknownRowDoesNothing) {
    World w;
    w.Listed("\\\\PC");
    ConnectToServer(w.env, "\\\\GONE");
    EXPECT_TRUE(w.admin.calls.empty());
}

// ---- Delete server -------------------------------------------------------------------------

// Address workers that run until asked to stop (bounded), then hand their result to the main
// thread and wait until it has run there: only a wait that drains the dispatcher lets them end.
class StoppableWorkers final : public AddressWorkerFactory {
  public:
    std::unique_ptr<Worker> Create(const std::string&, const std::string&, TUser& user) override {
        return std::make_unique<Worker>([this, &user](Worker& self) {
            // At most 5000 rounds of at least 1 ms: a stop request that never comes shows as a
            // wrong stopped count instead of a hang.
            for (int i = 0; i < 5000 && !self.Terminated(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (self.Terminated())
                stopped.fetch_add(1);
            // Invoke waits until the main thread has run the function or the dispatcher is closed.
            // A main thread that merely joined the worker would wait for it while the worker waits
            // for the main thread.
            dispatch->Invoke([this, &user] {
                user.IP = "127.0.0.9";  // the user must still be there
                handed.fetch_add(1);
            });
            finished.fetch_add(1);
        });
    }
    Dispatcher* dispatch = nullptr;
    std::atomic<int> stopped{0}, finished{0}, handed{0};
};

// Closes the dispatcher if the test has not finished in time, so a wait that does not drain
// returns (and the test fails) instead of hanging.
class Watchdog {
  public:
    explicit Watchdog(Dispatcher& dispatch)
        : thread_([this, &dispatch] {
              std::unique_lock lock(mutex_);
              // wait_for gives false only when the 20 seconds are over and finished_ is still
              // unset.
              if (!done_.wait_for(lock, std::chrono::seconds(20), [this] { return finished_; })) {
                  // Set before Close, since the main thread may go on as soon as the dispatcher is
                  // closed and must then find the flag set.
                  fired = true;
                  dispatch.Close();
              }
          }) {}
    ~Watchdog() {
        {
            // The flag changes under the lock, so the thread cannot miss the wake-up between
            // testing the flag and going to sleep.
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    std::atomic<bool> fired{false};

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    // Declared last: the thread starts in the initialiser list and uses the mutex, the condition
    // variable and the flag, which must exist by then.
    std::thread thread_;
};

class DeleteServerTest : public ::testing::Test {
  protected:
    // Leaves PC1 on the local computer and PC3 and PC4 on \\PC2, with PC5 gone from there. That
    // makes three current users but four former ones, as the former count includes those still
    // connected.
    DeleteServerTest() {
        workers.dispatch = &h.dispatcher;
        src.AddShare("docs", "/srv/docs");
        src.Connect("docs", "PC1", "alice");
        src.AddShare("data", "/data", 0, "\\\\PC2");
        for (const char* client : {"PC3", "PC4", "PC5"})
            src.Connect("data", client, "bob", "\\\\PC2");
        src.OpenFile("/data/a.txt", "bob", "", "\\\\PC2");
        local = &h.AddComputer();
        pc2 = &h.AddComputer("\\\\PC2");
        // Lets the model see PC5 before it leaves; without this tick it would never become a
        // former user.
        h.Tick();
        src.Disconnect("PC5", "\\\\PC2");
        h.Tick();  // PC5 is a former user only now
        list.Hooks().Show(SharesTabEnter(h.model.ServerList));
    }
    // As at the program's end: the workers still running return instead of waiting for a main
    // thread that no longer drains.
    ~DeleteServerTest() override { h.dispatcher.Close(); }

    FakeNetSource src;
    StoppableWorkers workers;
    // Takes src and workers, so it must stand after them; it is then destroyed first, while both
    // still exist.
    TickHarness h{src, &workers};
    FakeAdminShare admin;
    FakePrompt prompt;
    FakeServerList list;
    ComputersEnv env{h.model, h.view, h.box, h.dispatcher, admin, prompt, list.Hooks()};
    ServerNodeT* local = nullptr;
    ServerNodeT* pc2 = nullptr;
};

TEST_F(DeleteServerTest, OpenConnectionsEndAndEverythingOfTheComputerGoes) {
    ASSERT_EQ(h.model.CurrentUserCount(), 3);
    ASSERT_EQ(h.model.FormerUserCount, 4);
    ASSERT_EQ(workers.finished.load(), 1) << "PC5's worker ended with it";
    // A whois lookup still running: awaited, not asked to stop.
    std::atomic<bool> whoisDone{false};
    TUser* pc3 = FindUserNode(pc2->Users, "PC3")->User;
    // The body holds whoisDone by reference, so it must end before this test does. It never looks
    // at Terminated, and DeleteServer has to wait out its 20 ms.
    pc3->WhoisThread = std::make_unique<Worker>([&whoisDone](Worker&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        whoisDone = true;
    });
    pc3->WhoisThread->Start();
    h.view.page = Page::FormerConnections;

    {
        Watchdog watchdog(h.dispatcher);
        DeleteServer(env, "\\\\PC2");
        EXPECT_FALSE(watchdog.fired.load()) << "the workers were waited for while the dispatcher ran";
    }

    EXPECT_EQ(h.model.CurrentUserCount(), 1) << "PC3 and PC4 no longer counted";
    EXPECT_EQ(h.model.FormerUserCount, 1) << "PC3, PC4 and PC5 no longer remembered";
    EXPECT_EQ(h.view.statusPanels[1].back(), "Number of former users: 1");
    // PC5's worker had finished during the set-up; PC3's and PC4's make it 3.
    EXPECT_EQ(workers.finished.load(), 3) << "PC3's and PC4's workers awaited";
    EXPECT_EQ(workers.stopped.load(), 3) << "and asked to stop first";
    EXPECT_EQ(workers.handed.load(), 3) << "what they handed over ran before the users went";
    EXPECT_TRUE(whoisDone.load());
    EXPECT_EQ(FindServerNode(h.model.ServerList, "\\\\PC2"), nullptr);
    EXPECT_EQ(list.Captions(), std::vector<std::string>{""});
    for (NodeTree* tree : {&h.model.TreeViewCurrent, &h.model.TreeViewFormer}) {
        ASSERT_EQ(tree->Roots().size(), 1u);
        EXPECT_EQ(tree->First(), tree == &h.model.TreeViewCurrent ? local->CurrentNode : local->FormerNode);
        EXPECT_EQ(tree->First()->Count(), 1u) << "the local computer keeps PC1";
    }
    // The deleted computer is still there on the network: nothing of it comes back.
    h.Tick();
    EXPECT_EQ(h.model.CurrentUserCount(), 1);
    EXPECT_EQ(h.model.TreeViewCurrent.NodeCount(), 3u) << "local computer, PC1, docs";
}

TEST_F(DeleteServerTest, StatusPanelIsWrittenOnlyOnTheFormerPage) {
    h.view.page = Page::CurrentConnections;
    // A copy, not a reference: compared with itself the panel could never differ.
    const auto before = h.view.statusPanels[1];
    DeleteServer(env, "\\\\PC2");
    EXPECT_EQ(h.view.statusPanels[1], before);
    EXPECT_EQ(h.model.FormerUserCount, 1);
}

// The empty name works as a key like any other. PC1 goes with the local computer, leaving PC3 and
// PC4; \\PC2, added later and so at the front, becomes the whole list, and its Next must be
// cleared.
TEST_F(DeleteServerTest, LocalComputerCanBeDeletedToo) {
    DeleteServer(env, "");
    EXPECT_EQ(h.model.CurrentUserCount(), 2);
    EXPECT_EQ(list.Captions(), std::vector<std::string>{"\\\\PC2"});
    EXPECT_EQ(h.model.ServerList.get(), pc2);
    EXPECT_EQ(pc2->Next, nullptr);
}

}  // namespace
}  // namespace vantry::test
