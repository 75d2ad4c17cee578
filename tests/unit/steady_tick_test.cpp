// A computer whose listing did not change is not walked again: every tick of a table of changes
// gives, through that shortcut, exactly the model, views, log and disconnections of the full walk.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/Server.h"
#include "netinfo/Computers.h"
#include "platform/AdminShare.h"
#include "policy/Kick.h"
#include "support/FakeNetSource.h"
#include "support/FakePasswordPrompt.h"
#include "support/FakeSecurityLog.h"
#include "support/FakeServerList.h"
#include "support/TickHarness.h"

namespace vantry::test {
namespace {

// Runs two copies of the program side by side over identical scripted network sources, one free to
// leave out walks and one forced to walk at every tick, and compares them as text. RunBoth applies
// a step to both, ticks them in turn and compares Program::State after each tick. Because the
// state carries over, a step builds on the ones before it and their order matters. A test also
// requires that some walks were really left out, as two full walks would agree without proving
// anything.
class NoAdminShare final : public IAdminShare {
  public:
    int Connect(const std::string&, const std::string&) override { return 0; }
};

// The literal stands for \\PC2. The scripted shares and the computer in the model must use the
// same spelling to belong together.
const char* const kPC2 = "\\\\PC2";

// One program over its own scripted source. `walkAlways` makes every tick walk every listing
// (a change counted before each tick stands for any change), which is the reference.
struct Program {
    // The hooks set here capture `this`, so a Program must stay where it was built and not be
    // copied or moved.
    explicit Program(bool nt, bool walkAlways) : walkAlways_(walkAlways) {
        src.nt = nt;
        h.cycle.Log = &log;
        h.cycle.Security = &security;
        h.cycle.NewConnection = [this](const std::string& text) { arrivals.push_back(text); };
        h.cycle.ApplyDisconnectRules = [this] { engine.ApplyDisconnectRules(); };
        // Keeps the rules from disconnecting anyone by themselves; disconnections come from the
        // steps that call KickAllUsers.
        engine.SetDisconnectMode(DisconnectMode::KickNobody);
        kick.Idle = 0;
        kick.MaxNumber = 0;
        // Both computers offer the same three shares, so a mix-up between them shows as a
        // difference only through the computer's name and its clients.
        for (const char* computer : {"", kPC2}) {
            src.AddShare("docs", nt ? "/srv/docs" : "C:\\DOCS", 0, computer);
            src.AddShare("pub", nt ? "/srv/pub" : "C:\\PUB", 0, computer);
            src.AddShare("lp", "", 1, computer);
        }
        h.AddComputer(kPC2);
        h.AddComputer();
    }

    // Changed has to come before the tick to force that tick's walk. Both programs move their own
    // clock on by the same second, so the times in the two states can be compared exactly.
    void Tick() {
        if (walkAlways_)
            h.model.Changed();
        h.clock.AdvanceSeconds(1);
        h.Tick();
    }

    // Everything a tick leaves behind, as text.
    std::string State() {
        // The count of skipped walks is left out, since that is the one thing meant to differ.
        // Whatever else a tick may alter belongs in here: a field not written is a field not
        // compared.
        std::ostringstream out;
        out << "users " << h.model.CurrentUserCount() << " former " << h.model.FormerUserCount << " files "
            << h.cycle.OpenFileCount << "\n";
        // Written in the order of the lists, so a different order counts as a difference too, not
        // only a different content.
        ForEachNode(h.model.ServerList, [&](ServerNodeT& c) {
            out << "computer '" << c.Name << "' online " << c.Online << " skipped " << c.SkippedPolls << "\n";
            ForEachNode(c.Users, [&](UserNodeT& u) {
                out << " user " << u.Name << " seen " << u.Seen << " " << Object(*u.User) << " account "
                    << u.User->UserName << "\n";
                ForEachNode(u.Shares, [&](ShareNodeT& s) {
                    out << "  share " << s.Name << " seen " << s.Seen << " " << Object(*s.Share) << " folder "
                        << s.Share->Folder << "\n";
                    ForEachNode(s.Files, [&](FileNodeT& f) {
                        out << "   file " << f.Name << " seen " << f.Seen << " " << Object(*f.File) << "\n";
                    });
                });
            });
        });
        // The trees are compared apart from the model above, because a view could go stale while
        // the model is right.
        for (const NodeTree* tree : {&h.model.TreeViewCurrent, &h.model.TreeViewFormer}) {
            out << "tree\n";
            for (const auto& root : tree->Roots())
                Tree(out, *root, 1);
        }
        // The panel is looked up with count first, as at() would throw if no text was ever set for
        // it.
        const FakeView& v = h.view;
        out << "captions " << Join(v.captions) << "\ntips " << Join(v.toolTips) << "\npanel1 "
            << Join(v.statusPanels.count(1) ? v.statusPanels.at(1) : std::vector<std::string>{})
            << "\npopups " << v.popUps << " sounds " << h.sound.calls.size() << "\nlog " << Join(log.lines)
            << "\nboxes " << Join(h.box.Texts()) << "\narrivals " << Join(arrivals) << "\nsecurity "
            << security.Records().size() << "\nkicks";
        for (const auto& k : src.kicks)
            out << " " << k.computer << "/" << k.client;
        return out.str();
    }

    // Members are built in the order they are declared, and the later ones are handed the earlier
    // ones: `h` needs `src`, `engine` needs `h`, `log` and `kick`, and `computers` needs `admin`,
    // `prompt` and `list`. Keep that order when adding one.
    FakeNetSource src;
    TickHarness h{src};
    FakeLog log;
    FakeSecurityLog security;
    std::vector<std::string> arrivals;
    KickSettings kick;
    TKickEngine engine{KickEnv{h.model, h.view, h.box, h.clock, log}, kick};
    NoAdminShare admin;
    FakePrompt prompt;
    FakeServerList list;
    ComputersEnv computers{h.model, h.view, h.box, h.dispatcher, admin, prompt, list.Hooks()};

  private:
    // The times are included so that an object made anew in place of the old one is noticed even
    // if its name is the same.
    static std::string Object(const TTreeNodeCustom& o) {
        std::ostringstream out;
        out << "in " << o.EnterTime << " out " << o.ExitTime << " active " << o.LastActivity << " status "
            << static_cast<int>(o.EnterStatus) << "/" << static_cast<int>(o.ExitStatus) << " disk "
            << o.IsDiskShare;
        return out.str();
    }
    // The indent grows by one space per level, so a node that moved to another parent level
    // changes the text. Picture and open state are part of it.
    static void Tree(std::ostringstream& out, const TreeNode& n, int depth) {
        out << std::string(static_cast<std::size_t>(depth), ' ') << n.Text() << " image " << n.ImageIndex
            << " open " << n.Expanded;
        // A node may have no object behind it; then only its text and looks are written.
        if (n.Data() != nullptr)
            out << " " << Object(*n.Data());
        out << "\n";
        for (const auto& child : n.Children())
            Tree(out, *child, depth + 1);
    }
    // The mark follows each line, the last one too: "a" and "b" give "a | b | ". A single empty
    // line therefore still differs from no lines.
    static std::string Join(const std::vector<std::string>& lines) {
        std::string all;
        for (const auto& l : lines)
            all += l + " | ";
        return all;
    }
    bool walkAlways_;
};

// `what` names the step in a failure message. An empty `change` is allowed and stands for ticks in
// which nothing happens.
struct Step {
    const char* what;
    std::function<void(Program&)> change;
};

// Runs the steps through both programs, three ticks each (the change, the walk that confirms
// nothing changed, and a tick that may leave the walk out), comparing after every tick. Returns
// the walks left out.
std::uint64_t RunBoth(bool nt, const std::vector<Step>& steps) {
    // Both start from the same script and differ only in the flag.
    Program shortcut(nt, false);
    Program reference(nt, true);
    for (const Step& step : steps) {
        // The step runs once per program, so it must do the same both times and work only on the
        // Program it is given.
        for (Program* p : {&shortcut, &reference}) {
            if (step.change)
                step.change(*p);
        }
        for (int tick = 0; tick < 3; ++tick) {
            shortcut.Tick();
            reference.Tick();
            EXPECT_EQ(shortcut.State(), reference.State()) << step.what << ", tick " << tick;
        }
    }
    // Guards the reference itself: had it left out a walk, both sides could share the same
    // mistake.
    EXPECT_EQ(reference.h.cycle.SkippedWalks, 0u);
    return shortcut.h.cycle.SkippedWalks;
}

void Connect(Program& p, const std::string& share, const std::string& client, const std::string& account,
             const std::string& computer = "") {
    p.src.Connect(share, client, account, computer);
}

TEST(SteadyTickTest, TheShortcutGivesWhatTheFullWalkGivesTickAfterTick) {
    // Most steps alter the listing; others alter only the model or the settings, which a
    // comparison of listings alone would not notice.
    const std::vector<Step> steps = {
        {"clients at the start",
         [](Program& p) {
             Connect(p, "docs", "PC1", "alice");
             Connect(p, "pub", "PC1", "alice");
             Connect(p, "docs", "PC7", "bob", kPC2);
             p.src.OpenFile("/srv/docs/a.txt", "alice");
             p.src.OpenFile("/srv/docs/b.txt", "bob", "", kPC2);
         }},
        {"nothing changes", nullptr},
        {"a connection added", [](Program& p) { Connect(p, "docs", "PC2", "carol"); }},
        {"the same file listed twice", [](Program& p) { p.src.OpenFile("/srv/docs/a.txt", "alice"); }},
        {"a file opened on the other computer",
         [](Program& p) { p.src.OpenFile("/srv/docs/c.txt", "bob", "", kPC2); }},
        {"a file closed", [](Program& p) { p.src.CloseFile("/srv/docs/a.txt"); }},
        {"a client renamed in letter case",
         [](Program& p) {
             // Leaves and returns between two ticks, so the next listing differs from the last one
             // only in letter case.
             p.src.Disconnect("PC2");
             Connect(p, "docs", "pc2", "carol");
         }},
        {"a printer connection", [](Program& p) { Connect(p, "lp", "PC1", "alice"); }},
        {"a share gone",
         [](Program& p) {
             std::erase_if(p.src.Local().shares, [](const FakeShare& s) { return s.name == "pub"; });
         }},
        {"a disconnection the listing does not show yet",
         [](Program& p) {
             // The source keeps listing the clients after the kick, so the listing stays as it was
             // while the program has already acted on them.
             p.src.kickDisconnects = false;
             p.engine.KickAllUsers();
         }},
        {"a disconnection that ends the clients",
         [](Program& p) {
             p.src.kickDisconnects = true;
             p.engine.KickAllUsers();
             // Arrives in the same step, so one listing shows both clients that ended and a new
             // one.
             Connect(p, "docs", "PC3", "dave");
         }},
        {"a listing that cannot be read this time",
         [](Program& p) { p.src.Local().sharesInit = -neterr::kRetry; }},
        {"read again", [](Program& p) { p.src.Local().sharesInit.reset(); }},
        {"the other computer deleted and added again with the same listing",
         [](Program& p) {
             // Happens between two ticks: the listing equals the last one seen, but the computer
             // in the model is new and has to be filled by a walk.
             DeleteServer(p.computers, kPC2);
             p.h.AddComputer(kPC2);
         }},
        {"IPC$ logged from now on",
         [](Program& p) {
             // The connection and the setting change together, so the first tick that lists the
             // share already has to log it.
             p.src.AddShare("IPC$", "", 3);
             Connect(p, "IPC$", "PC3", "dave");
             p.h.settings.LogIPC = true;
         }},
        {"every client gone", [](Program& p) { p.src.computers.clear(); }},
    };
    EXPECT_GT(RunBoth(true, steps), 0u) << "the shortcut was never taken";
}

// The family whose connections carry one name (resolved through the sessions) and whose files
// are listed once for the whole computer.
TEST(SteadyTickTest, TheShortcutGivesWhatTheFullWalkGivesOnTheOtherFamily) {
    const std::vector<Step> steps = {
        {"clients at the start",
         [](Program& p) {
             // Client and account are given the same name here, once a computer's and once a
             // user's.
             Connect(p, "DOCS", "PC1", "PC1");
             Connect(p, "PUB", "alice", "alice");
             // Ties alice to PC4, which her connection alone does not tell.
             p.src.computers[""].sessions.push_back({9, "PC4", "alice"});
             p.src.OpenFile("C:\\DOCS\\a.txt", "PC1", "DOCS");
             p.src.OpenFile("C:\\DOCS\\b.txt", "PC8", "DOCS");  // nobody the model knows
         }},
        {"nothing changes", nullptr},
        {"a file of a share the user has not",
         [](Program& p) { p.src.OpenFile("C:\\TMP\\c.txt", "PC1", "TMP"); }},
        {"a client gone with its file still listed", [](Program& p) { p.src.Disconnect("PC1"); }},
    };
    EXPECT_GT(RunBoth(false, steps), 0u) << "the shortcut was never taken";
}

}  // namespace
}  // namespace vantry::test
