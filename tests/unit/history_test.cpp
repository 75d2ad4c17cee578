// The history files: the record layout byte by byte, and what a save followed by a load keeps,
// cuts, drops and refuses.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/History.h"
#include "core/HistoryRecord.h"
#include "core/Model.h"
#include "core/Server.h"
#include "support/FakeNetSource.h"
#include "support/FakeView.h"
#include "support/TickHarness.h"

namespace vantry::test {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

// ---- helpers ---------------------------------------------------------------------------------

Bytes Le64(std::uint64_t v) {
    Bytes b;
    // Least significant byte first: round i shifts by 8 * i bits and the cast keeps the low byte.
    // kEnterBits becomes four zero bytes followed by 08 F9 E5 40.
    for (int i = 0; i < 8; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}

// The form of a text inside a record: one length byte, then the characters without a terminator,
// so "N" gives the bytes 1 and 'N'. The length is cast to one byte, so the text may have 255 bytes
// at most.
Bytes Text(const std::string& s) {
    Bytes b;
    b.reserve(s.size() + 1);
    b.push_back(static_cast<std::uint8_t>(s.size()));
    for (char c : s)
        b.push_back(static_cast<std::uint8_t>(c));
    return b;
}

// 45000.25 and 45000.75 as IEEE doubles.
constexpr std::uint64_t kEnterBits = 0x40E5F90800000000ULL;
// The expected times are written as bit patterns, so that the layout test does not rely on the
// conversion it is to check.
constexpr std::uint64_t kExitBits = 0x40E5F91800000000ULL;

// No password is taken: the encoder writes an empty one for a computer whatever the record holds.
HistoryRecord Computer(const std::string& name, bool viaAgent = false) {
    HistoryRecord r;
    r.Kind = 0;
    r.Name = name;
    r.ViaAgent = viaAgent;
    return r;
}

// Shared by the three kinds that have times: 1 is a user, 2 a share and 3 a file, while 0 is a
// computer.
HistoryRecord Ended(std::int32_t kind, const std::string& name, TimeStamp enter, TimeStamp exit) {
    HistoryRecord r;
    r.Kind = kind;
    r.Name = name;
    r.EnterTime = enter;
    r.ExitTime = exit;
    return r;
}

// The texts are derived from the key, so a mix-up of users is visible: PC1 gets acct-PC1 and
// host-PC1. The two flags only announce attachments; their texts stand in the companion file, in
// the order of the tree.
HistoryRecord User(const std::string& key, bool whois = false, bool trace = false) {
    HistoryRecord r = Ended(1, key, 45000.25, 45000.75);
    r.UserName = "acct-" + key;
    r.IP = "10.0.0.1";
    r.HostName = "host-" + key;
    r.HasWhois = whois;
    r.HasTraceRoute = trace;
    return r;
}

HistoryRecord Share(const std::string& name, bool disk = true) {
    HistoryRecord r = Ended(2, name, 45000.25, 45000.75);
    r.IsDiskShare = disk;
    return r;
}

HistoryRecord File(const std::string& path) {
    return Ended(3, path, 45000.25, 45000.75);
}

// Records follow each other without header or separator, 426 bytes each, so five records give 2130
// bytes. This is the whole content of Tree.dat.
std::string Encode(const std::vector<HistoryRecord>& records) {
    std::string out;
    for (const auto& r : records) {
        const RecordBytes b = EncodeRecord(r);
        out.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
    return out;
}

HistoryRecord Decode(const RecordBytes& b) {
    return DecodeRecord(std::span<const std::uint8_t, 426>(b));
}

// A missing list and an empty one must not look alike: null gives "absent", an empty list "[]".
// Lines are joined by a bar, so a and b give [a|b].
std::string Lines(const std::vector<std::string>* text) {
    if (!text)
        return "absent";
    std::string out = "[";
    for (std::size_t i = 0; i < text->size(); ++i)
        out += (i ? "|" : "") + (*text)[i];
    return out + "]";
}

std::string Hex(TimeStamp t) {
    char buf[64];
    // %a prints a double exactly, in hexadecimal. A rounded decimal print could hide a time that
    // lost its last bits on the way through the file.
    std::snprintf(buf, sizeof buf, "%a", t);
    return buf;
}

// Everything the history is to keep, one node a line; LastActivity left out on purpose.
void DumpNode(const TreeNode& node, std::ostringstream& out) {
    out << std::string(2 * static_cast<std::size_t>(node.Level()), ' ') << node.Text() << " img"
        << node.ImageIndex;
    const TTreeNodeCustom* o = node.Data();
    // A computer shows only its agent flag; other objects show the common fields, and a user its
    // own after them. A node without data passes by both branches, because a dynamic_cast of null
    // gives null.
    if (auto* s = dynamic_cast<const TServer*>(o)) {
        out << " via" << s->ViaAgent;
    } else if (o) {
        out << " name=" << o->Name << " in=" << Hex(o->EnterTime) << " out=" << Hex(o->ExitTime)
            << " st=" << int(o->EnterStatus) << "/" << int(o->ExitStatus) << " disk" << o->IsDiskShare;
        if (auto* u = dynamic_cast<const TUser*>(o)) {
            // Flag and text stand side by side, so w1[] is a flagged whois without lines and
            // w0absent a user that has none.
            out << " acct=" << u->UserName << " ip=" << u->IP << " host=" << u->HostName << " w"
                << u->HasWhois.load() << Lines(u->WhoisText.get()) << " t" << u->HasTraceRoute.load()
                << Lines(u->TraceRouteText.get());
        }
    }
    out << "\n";
    for (const auto& c : node.Children())
        DumpNode(*c, out);
}

// Puts the former tree, the current roots with their child counts, the computer list and the user
// count into one text. The round trip compares this text before and after, so a field not printed
// here is not covered by that comparison.
std::string Dump(const ConnectionModel& m) {
    std::ostringstream out;
    for (const auto& r : m.TreeViewFormer.Roots())
        DumpNode(*r, out);
    out << "current:";
    for (const auto& r : m.TreeViewCurrent.Roots())
        out << " '" << r->Text() << "'/" << r->Count();
    out << "\nlist:";
    ForEachNode(m.ServerList, [&](const ServerNodeT& s) { out << " '" << s.Name << "'"; });
    out << "\nformer users: " << m.FormerUserCount << "\n";
    return out.str();
}

class TempFolder {
  public:
    TempFolder() {
        // mkdtemp writes the name it chose over the six X, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/vantry-history-XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path_ = made ? made : "/tmp";
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Not to be copied: two objects with the same path would both remove the folder.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string Of(const std::string& name) const { return path_ + "/" + name; }
    // Binary mode keeps CR LF and zero bytes as they are. The temporary stream is closed at the
    // end of the statement, so the content is in the file when Write returns.
    void Write(const std::string& name, const std::string& content) const {
        std::ofstream(Of(name), std::ios::binary) << content;
    }
    // A file that cannot be opened reads as an empty string, just like an empty file; a test that
    // has to tell the two apart also asks Exists.
    std::string Read(const std::string& name) const {
        std::ifstream in(Of(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Exists(const std::string& name) const { return fs::exists(Of(name)); }

  private:
    std::string path_;
};

// A model that a load fills, with the window-side fakes it reports to.
struct LoadTarget {
    FakeView view;
    ConnectionModel model{view};
    FakeMessageBox box;
    std::vector<std::string> restored;  // computer names handed on, in order
    HistoryHooks hooks;

    // The hooks hold this object's address, so a LoadTarget must stay where it was built.
    LoadTarget() {
        hooks.ComputerRestored = [this](ServerNodeT& s) { restored.push_back(s.Name); };
        hooks.FileImage = [this](const std::string& p) { return view.FileTypeImage(p); };
        // The same image number as in HistoryTest: the image is not in the record but is looked up
        // again at the load, so both sides must answer alike for the dumps to match.
        view.fileImages[".txt"] = 9;
    }
    HistoryLoad Load(const TempFolder& folder) { return LoadHistory(model, folder.Path(), box, hooks); }
    TreeNode& Root(std::size_t i) { return *model.TreeViewFormer.Roots().at(i); }
    // The cast to a reference throws if the node is not a user, so a tree of the wrong shape fails
    // the test instead of being read as something else.
    TUser& UserAt(std::size_t computer, std::size_t i) {
        return dynamic_cast<TUser&>(*Root(computer).Children().at(i)->Data());
    }
};

// A history built by hand (and by ticks) in a running model, then saved.
class HistoryTest : public ::testing::Test {
  protected:
    HistoryTest() {
        // These two hooks only leave a trace for the round-trip test: the stopped timer in the
        // harness, and the number of window restores in this fixture.
        hooks.StopTimer = [this] { h.app.StopRefreshTimer(); };
        hooks.RestoreWindow = [this] { ++restores; };
        hooks.FileImage = [this](const std::string& p) { return h.view.FileTypeImage(p); };
        h.view.fileImages[".txt"] = 9;
        src.AddShare("docs", "/srv/docs");
    }

    // Hangs an already ended user straight into the former tree, without a tick, and makes it the
    // parent for the AddShare calls that follow. The order is therefore user, share, file. Only
    // the flags are copied from the record; a caller that wants attachment texts sets them through
    // the returned reference.
    TUser& AddUser(ServerNodeT& computer, const HistoryRecord& r) {
        TUser::UserRecord ur{{r.EnterTime, r.ExitTime, r.Name, r.IsDiskShare, r.EnterStatus, r.ExitStatus},
                             r.UserName,
                             r.IP,
                             r.HostName,
                             r.HasWhois,
                             r.HasTraceRoute};
        auto* user = new TUser(ur);
        TreeNode& node = h.model.TreeViewFormer.AddChild(*computer.FormerNode, r.Name, user);
        h.model.TreeViewFormer.SetImage(node, image::kUser);
        // The tree call does not count users, so the number is kept in step by hand; the dump
        // prints it and the prune test asserts it.
        ++h.model.FormerUserCount;
        last_user_ = &node;
        return *user;
    }
    // Goes under the user added last and becomes the parent for AddFile. Its times differ from
    // those that User gives, so values that end up on the wrong level show in the dump.
    TTreeNodeCustom& AddShare(const std::string& name, bool disk = true,
                              ConnectionStatus exit = ConnectionStatus::LoggedOff) {
        auto* share = new TShare(
            TTreeNodeCustom::Record{45001.5, 45001.75, name, disk, ConnectionStatus::LoggedOn, exit});
        last_share_ = &h.model.TreeViewFormer.AddChild(*last_user_, name, share);
        h.model.TreeViewFormer.SetImage(*last_share_, disk ? image::kDiskShare : image::kPrintShare);
        return *share;
    }
    void AddFile(const std::string& path) {
        // A third pair of times and another enter status than the share's, so that a file's fields
        // cannot pass for those of its share.
        auto* file =
            new TFile(TTreeNodeCustom::Record{45001.5 + kSecond, 45001.6, path, true,
                                              ConnectionStatus::ProgramStarted, ConnectionStatus::LoggedOff});
        TreeNode& node = h.model.TreeViewFormer.AddChild(*last_share_, path, file);
        h.model.TreeViewFormer.SetImage(node, h.view.FileTypeImage(path));
    }
    // A save also empties the model, so anything to compare with must be taken before. The count
    // is the number of former users to keep.
    HistorySave Save(std::int32_t count = 100) {
        return SaveHistory(h.model, h.cycle, folder.Path(), count, hooks);
    }

    FakeNetSource src;
    TickHarness h{src};
    HistoryHooks hooks;
    int restores = 0;
    TempFolder folder;
    // A second, separate model: what it shows after a load can have come only from the files.
    LoadTarget loaded;
    // Null until the first AddUser. AddShare and AddFile dereference these two pointers without a
    // check, so their parent has to be added first.
    TreeNode* last_user_ = nullptr;
    TreeNode* last_share_ = nullptr;
    // Takes the errors of file calls that are expected to fail, such as asking the size of a
    // Tree.dat that is a folder.
    std::error_code ec_;
};

// ---- the record layout -----------------------------------------------------------------------

struct LayoutCase {
    const char* what;
    HistoryRecord record;
    std::vector<std::pair<std::size_t, Bytes>> expected;  // every other byte is zero
};

// Fills the fields whatever the kind, including those the kind does not carry. The layout test can
// then see that the encoder leaves them out: a share's user name, for instance, must not reach the
// bytes.
HistoryRecord FullyFilled(std::int32_t kind) {
    HistoryRecord r;
    r.Kind = kind;
    r.EnterTime = 45000.25;
    r.ExitTime = 45000.75;
    r.Name = "N";
    r.Password = "pw";
    r.UserName = "alice";
    r.IP = "10.1.2.3";
    r.HostName = "pc.example";
    r.IsDiskShare = true;
    r.EnterStatus = ConnectionStatus::ProgramStarted;
    r.ExitStatus = ConnectionStatus::ProgramExited;
    r.HasWhois = true;
    r.HasTraceRoute = true;
    r.ViaAgent = true;
    return r;
}

std::vector<LayoutCase> LayoutCases() {
    // The three kinds other than a computer begin with these: enter time at offset 0, exit time at
    // 8. The helper below puts them in front of a kind's own bytes.
    const auto times =
        std::vector<std::pair<std::size_t, Bytes>>{{0, Le64(kEnterBits)}, {8, Le64(kExitBits)}};
    auto with = [&](std::vector<std::pair<std::size_t, Bytes>> extra) {
        extra.insert(extra.begin(), times.begin(), times.end());
        return extra;
    };
    // Differs from the disk share in byte 416 alone, which is expected to be zero simply because
    // it is not listed.
    HistoryRecord print = FullyFilled(2);
    print.IsDiskShare = false;
    return {
        // A computer carries its name, an always-empty password and the agent flag only.
        {"computer", FullyFilled(0), {{16, Text("N")}, {417, {0, 0, 0, 0}}, {425, {1}}}},
        {"user", FullyFilled(1),
         with({{16, Text("N")},
               {303, Text("alice")},
               {334, Text("10.1.2.3")},
               {351, Text("pc.example")},
               {416, {1}},
               {417, {1, 0, 0, 0}},
               {421, {3, 4, 1, 1}}})},
        {"share", FullyFilled(2), with({{16, Text("N")}, {416, {1}}, {417, {2, 0, 0, 0}}, {421, {3, 4}}})},
        {"print share", print, with({{16, Text("N")}, {417, {2, 0, 0, 0}}, {421, {3, 4}}})},
        {"file", FullyFilled(3), with({{16, Text("N")}, {416, {1}}, {417, {3, 0, 0, 0}}, {421, {3, 4}}})},
    };
}

// Lays the listed bytes over a zeroed record and compares each offset, so a byte written where the
// kind has none fails as well. In a file's record, for example, offset 421 holds 3 for the enter
// status and 422 holds 4 for the exit status.
TEST(HistoryRecordTest, EachKindIsLaidOutByteByByte) {
    for (const LayoutCase& c : LayoutCases()) {
        SCOPED_TRACE(c.what);
        RecordBytes want{};
        for (const auto& [at, bytes] : c.expected)
            std::copy(bytes.begin(), bytes.end(), want.begin() + at);
        const RecordBytes got = EncodeRecord(c.record);
        for (std::size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(int(got[i]), int(want[i])) << "offset " << i;
    }
}

// The byte ranges each kind carries.
std::vector<std::pair<std::size_t, std::size_t>> CarriedBy(std::int32_t kind) {
    // Pairs of offset and size. A computer carries its name, password, kind and agent flag; the
    // other kinds have times, disk flag and statuses in place of password and agent flag, and a
    // user adds three texts and two flags.
    if (kind == 0)
        return {{16, 256}, {272, 31}, {417, 4}, {425, 1}};
    std::vector<std::pair<std::size_t, std::size_t>> r = {{0, 16}, {16, 256}, {416, 1}, {417, 4}, {421, 2}};
    if (kind == 1)
        r.insert(r.end(), {{303, 31}, {334, 17}, {351, 65}, {423, 2}});
    return r;
}

// Restores only the carried ranges into a record full of 'x' and decodes it. As 'x' is not zero, a
// field read from any other range would appear as text or as a set flag, and encoding the result
// again would not give the clean bytes.
TEST(HistoryRecordTest, DecodingIgnoresBytesTheKindDoesNotCarry) {
    for (const LayoutCase& c : LayoutCases()) {
        SCOPED_TRACE(c.what);
        const RecordBytes clean = EncodeRecord(c.record);
        RecordBytes junked;
        junked.fill('x');  // also a length byte above every capacity, and a true flag
        for (auto [at, size] : CarriedBy(c.record.Kind)) {
            std::copy(clean.begin() + at, clean.begin() + at + size, junked.begin() + at);
        }
        const HistoryRecord r = Decode(junked);
        EXPECT_EQ(EncodeRecord(r), clean) << "decoding then encoding gives the same bytes";
        EXPECT_EQ(r.Kind, c.record.Kind);
        EXPECT_EQ(r.Name, "N");
        // Empty for two reasons: a computer's field was encoded as zeros although the record had a
        // password, and for the other kinds the 'x' bytes there must be ignored.
        EXPECT_EQ(r.Password, "");
        if (c.record.Kind == 0) {
            EXPECT_EQ(r.EnterTime, 0);
            EXPECT_EQ(r.UserName, "");
            EXPECT_FALSE(r.HasWhois);
            EXPECT_TRUE(r.ViaAgent);
        } else {
            EXPECT_EQ(r.EnterTime, 45000.25);
            EXPECT_EQ(r.ExitTime, 45000.75);
            EXPECT_EQ(r.EnterStatus, ConnectionStatus::ProgramStarted);
            EXPECT_EQ(r.ExitStatus, ConnectionStatus::ProgramExited);
            EXPECT_EQ(r.IsDiskShare, c.record.IsDiskShare);
            EXPECT_FALSE(r.ViaAgent);
            EXPECT_EQ(r.UserName, c.record.Kind == 1 ? "alice" : "");
            EXPECT_EQ(r.HostName, c.record.Kind == 1 ? "pc.example" : "");
            EXPECT_EQ(r.HasWhois, c.record.Kind == 1);
        }
    }
}

// The four length bytes say 255, which only the name can hold; the others must stop at 30, 16 and
// 64 characters. A flag counts as set for a value other than 1 too, tried with 0x80 and 7.
TEST(HistoryRecordTest, LengthBytesAboveCapacityAndNonZeroFlags) {
    RecordBytes b{};
    b[417] = 1;
    // Letters chosen by offset make a read that starts one byte off give a different text. Byte
    // 417 is left out because it already holds the kind.
    for (std::size_t i = 0; i < 426; ++i) {
        if (i != 417 && i < 416)
            b[i] = 'a' + static_cast<std::uint8_t>(i % 26);
    }
    for (std::size_t at : {16u, 303u, 334u, 351u})
        b[at] = 0xFF;
    b[416] = 0x80;
    b[423] = 7;
    b[424] = 0;
    HistoryRecord r = Decode(b);
    // Each text starts one byte after its length byte: 16 and 17, 303 and 304, 334 and 335, 351
    // and 352.
    EXPECT_EQ(r.Name, std::string(reinterpret_cast<const char*>(&b[17]), 255));
    EXPECT_EQ(r.UserName, std::string(reinterpret_cast<const char*>(&b[304]), 30));
    EXPECT_EQ(r.IP, std::string(reinterpret_cast<const char*>(&b[335]), 16));
    EXPECT_EQ(r.HostName, std::string(reinterpret_cast<const char*>(&b[352]), 64));
    EXPECT_TRUE(r.IsDiskShare);
    EXPECT_TRUE(r.HasWhois);
    EXPECT_FALSE(r.HasTraceRoute);

    // A computer's password field with text in it is read (a length byte over 30 as 30).
    RecordBytes c{};
    // Byte 417 is still zero, which makes this record a computer, the kind whose password is read.
    c[272] = 0xFF;
    for (std::size_t i = 273; i < 303; ++i)
        c[i] = 'p';
    c[303] = 'q';  // the next field; never part of the password
    EXPECT_EQ(Decode(c).Password, std::string(30, 'p'));
}

struct CutCase {
    const char* what;
    std::string text;
    // Counted in bytes, not in characters.
    std::size_t capacity;
    std::string expected;
};

// A cut steps back to the start of a character it would split, so the result may be shorter than
// the capacity. 28 letters and the 3-byte € make 31 bytes; with room for 30 the whole € goes and
// 28 bytes remain.
TEST(HistoryRecordTest, CutsStayOnCharacterBoundaries) {
    const std::string e = "\xC3\xA9";             // é, 2 bytes
    const std::string euro = "\xE2\x82\xAC";      // €, 3 bytes
    const std::string clef = "\xF0\x9D\x84\x9E";  // 𝄞, 4 bytes
    // The last two rows are not valid UTF-8. They have no whole character to step back to, so they
    // are cut at the plain byte limit.
    const std::vector<CutCase> cases = {
        {"fits", "abc", 3, "abc"},
        {"ascii", std::string(300, 'p'), 255, std::string(255, 'p')},
        {"2-byte char over the cut", std::string(254, 'p') + e, 255, std::string(254, 'p')},
        {"2-byte char ending at the cut", std::string(253, 'p') + e + "x", 255, std::string(253, 'p') + e},
        {"3-byte char, 1 byte over", std::string(28, 'a') + euro, 30, std::string(28, 'a')},
        {"3-byte char, 2 bytes over", std::string(29, 'a') + euro, 30, std::string(29, 'a')},
        {"4-byte char, 3 bytes over", std::string(13, '1') + clef, 16, std::string(13, '1')},
        {"4-byte char, 1 byte over", std::string(15, '1') + clef, 16, std::string(15, '1')},
        {"all multibyte",
         [&] {
             std::string s;
             for (int i = 0; i < 30; ++i)
                 s += euro;
             return s;
         }(),
         64,
         [&] {
             std::string s;
             // 21 times 3 bytes is 63, the most that fits into 64; a 22nd character would end at
             // byte 66.
             for (int i = 0; i < 21; ++i)
                 s += euro;
             return s;
         }()},
        {"8-bit text that is not UTF-8", std::string(300, '\xE9'), 255, std::string(255, '\xE9')},
        {"stray continuation bytes", std::string(40, '\xA9'), 30, std::string(30, '\xA9')},
    };
    for (const CutCase& c : cases) {
        EXPECT_EQ(CutUtf8(c.text, c.capacity), c.expected) << c.what;
    }
}

// Runs the cuts through encoding and decoding together. In the name and the IP the 2-byte é starts
// on the last byte that fits, so it is dropped whole: 254 and 15 bytes remain, one less than the
// capacity.
TEST(HistoryRecordTest, EachTextFieldIsCutToItsCapacity) {
    const std::string e = "\xC3\xA9";
    HistoryRecord r = User("k");
    r.Name = std::string(254, 'n') + e;
    r.UserName = std::string(31, 'u');
    r.IP = std::string(15, '1') + e;
    r.HostName = std::string(65, 'h');
    const HistoryRecord back = Decode(EncodeRecord(r));
    EXPECT_EQ(back.Name, std::string(254, 'n'));
    EXPECT_EQ(back.UserName, std::string(30, 'u'));
    EXPECT_EQ(back.IP, std::string(15, '1'));
    EXPECT_EQ(back.HostName, std::string(64, 'h'));
}

// ---- save and load ---------------------------------------------------------------------------

TEST_F(HistoryTest, RoundTripKeepsTreeTextsTimesStatusesAndAttachments) {
    // The tree mixes what the companion file has to keep apart: a user with both texts, one with
    // an empty trace route only, one with an empty whois only, a computer without users, and the
    // same user name under two computers.
    ServerNodeT& alpha = h.model.AddComputer("\\\\ALPHA", "", false);
    HistoryRecord a1 = User("PC1", true, true);
    a1.EnterStatus = ConnectionStatus::ProgramStarted;
    a1.ExitStatus = ConnectionStatus::Kicked;
    // Times with many decimals, so that a loss of precision on the way through the file would
    // show.
    a1.EnterTime = 45123.123456789;
    a1.ExitTime = 45123.987654321;
    TUser& u1 = AddUser(alpha, a1);
    u1.WhoisText =
        std::make_unique<std::vector<std::string>>(std::vector<std::string>{"inetnum: 10/8", "", "x"});
    u1.TraceRouteText = std::make_unique<std::vector<std::string>>(std::vector<std::string>{"1 10.0.0.1"});
    AddShare("docs", true, ConnectionStatus::Kicked);
    AddFile("/srv/docs/a.txt");
    AddFile("/srv/docs/b.bin");
    AddShare("lp", false);
    HistoryRecord a2 = User("PC2", false, true);  // trace route only
    a2.IP = kNotKnown;
    a2.HostName = kNotKnown;
    AddUser(alpha, a2).TraceRouteText = std::make_unique<std::vector<std::string>>();
    AddUser(alpha, User("PC3", true)).WhoisText = std::make_unique<std::vector<std::string>>();  // empty text
    h.model.AddComputer("\\\\EMPTY", "", false);
    ServerNodeT& beta = h.model.AddComputer("\\\\BETA", "", true);
    AddUser(beta, User("PC1"));
    AddShare("docs");
    AddFile("/srv/docs/c.txt");

    const std::string before = Dump(h.model);
    ASSERT_TRUE(Save());
    EXPECT_TRUE(h.app.timerStopped);
    EXPECT_EQ(restores, 1);
    EXPECT_EQ(h.model.TreeViewFormer.NodeCount(), 0u) << "every object is released after writing";
    EXPECT_EQ(h.model.TreeViewCurrent.NodeCount(), 0u);
    EXPECT_EQ(h.model.ServerList.get(), nullptr);
    // 13 records: 3 computers, 4 users, 3 shares and 3 files.
    EXPECT_EQ(folder.Read("Tree.dat").size(), 13 * kHistoryRecordSize);
    // In tree order: PC1's whois and then its trace route, PC2's trace route without lines, PC3's
    // whois without lines. An empty text still writes its separator, or the texts after it would
    // go to the wrong users; the empty line inside PC1's whois is kept.
    EXPECT_EQ(folder.Read("Whois.dat"),
              "inetnum: 10/8\r\n\r\nx\r\nEnd Of Whois\r\n1 10.0.0.1\r\nEnd Of TraceRoute\r\n"
              "End Of TraceRoute\r\nEnd Of Whois\r\n");
    EXPECT_FALSE(folder.Exists(kTreeFileAside));
    EXPECT_FALSE(folder.Exists(kWhoisFileAside));

    EXPECT_EQ(loaded.Load(folder), HistoryLoad::Loaded);
    EXPECT_EQ(Dump(loaded.model), before);
    // Handed on in the order of the file, which is that of the former tree, although the computer
    // list itself has the newest at the front.
    EXPECT_EQ(loaded.restored, (std::vector<std::string>{"\\\\ALPHA", "\\\\EMPTY", "\\\\BETA"}));
    EXPECT_TRUE(loaded.box.shown.empty());
    // Rebuilt objects are ended ones: no activity time, no workers.
    for (const auto& computer : loaded.model.TreeViewFormer.Roots()) {
        for (const auto& u : computer->Children()) {
            auto& user = dynamic_cast<TUser&>(*u->Data());
            EXPECT_EQ(user.LastActivity, 0);
            EXPECT_EQ(user.AddressThread.get(), nullptr);
        }
    }
}

TEST_F(HistoryTest, LongTextsAreCutOnSaveAndReadBackCut) {
    ServerNodeT& c = h.model.AddComputer("\\\\ALPHA", "", false);
    HistoryRecord r = User("PC1");
    r.UserName = std::string(29, 'u') + "\xC3\xA9";  // 31 bytes: the é goes whole
    // 39 characters, of which the first 16 are kept.
    r.IP = "fe80:0000:0000:0000:0202:b3ff:fe1e:8329";
    r.HostName = std::string(70, 'h');
    AddUser(c, r);
    AddShare("docs");
    AddFile("/" + std::string(300, 'p'));
    ASSERT_TRUE(Save());

    ASSERT_EQ(loaded.Load(folder), HistoryLoad::Loaded);
    const TUser& u = loaded.UserAt(0, 0);
    EXPECT_EQ(u.UserName, std::string(29, 'u'));
    EXPECT_EQ(u.IP, "fe80:0000:0000:0");
    EXPECT_EQ(u.HostName, std::string(64, 'h'));
    const TreeNode& file = *loaded.Root(0).Children()[0]->Children()[0]->Children()[0];
    // The path has 301 bytes and 255 remain, the slash included. The node's text and the object's
    // name must both be the cut form.
    EXPECT_EQ(file.Text(), "/" + std::string(254, 'p'));
    EXPECT_EQ(file.Data()->Name, file.Text());
}

// PC2 leaves at a tick and keeps that tick's time as its end. PC1 is still connected when the save
// runs, 90 seconds later, so the save itself has to end the user, its share and its file.
TEST_F(HistoryTest, ConnectionOpenAtSaveIsWrittenAsProgramExitedAtSaveTime) {
    h.AddComputer();
    src.Connect("docs", "PC1", "alice");
    src.Connect("docs", "PC2", "bob");
    src.OpenFile("/srv/docs/a.txt", "alice", "docs");
    h.Tick();
    h.clock.AdvanceSeconds(60);
    src.Disconnect("PC2");
    h.Tick();  // bob leaves normally
    const TimeStamp bobLeft = h.clock.Now();
    h.clock.AdvanceSeconds(90);
    // The harness clock is not advanced between here and the save, so the exit times can be
    // compared exactly.
    const TimeStamp saveTime = h.clock.Now();
    ASSERT_EQ(h.model.CurrentUserCount(), 1);

    ASSERT_TRUE(Save());
    EXPECT_EQ(h.model.CurrentUserCount(), 0);
    ASSERT_EQ(loaded.Load(folder), HistoryLoad::Loaded);
    EXPECT_EQ(loaded.model.FormerUserCount, 2);
    const TreeNode& computer = loaded.Root(0);
    ASSERT_EQ(computer.Count(), 2u);
    const TreeNode& alice = *computer.Children()[0];
    ASSERT_EQ(alice.Text(), "PC1");
    // The user, its share and its file all end at the save.
    ASSERT_EQ(alice.Count(), 1u);
    const TreeNode& share = *alice.Children()[0];
    ASSERT_EQ(share.Count(), 1u);
    const TreeNode& file = *share.Children()[0];
    for (const TreeNode* n : {&alice, &share, &file}) {
        SCOPED_TRACE(n->Text());
        EXPECT_EQ(n->Data()->ExitStatus, ConnectionStatus::ProgramExited);
        EXPECT_STREQ(StatusText(n->Data()->ExitStatus), "Program exitted");
        EXPECT_EQ(n->Data()->ExitTime, saveTime);
        // The connection, share and file were open before the first tick, hence this enter status.
        EXPECT_EQ(n->Data()->EnterStatus, ConnectionStatus::ProgramStarted);
    }
    const auto& bob = dynamic_cast<TUser&>(*computer.Children()[1]->Data());
    EXPECT_EQ(bob.ExitStatus, ConnectionStatus::LoggedOff);
    EXPECT_EQ(bob.ExitTime, bobLeft);
    EXPECT_EQ(bob.UserName, "bob");
}

// Computers are not part of the count: with 0 both users go, the first with its share and its
// whois text, while both computers are still written.
TEST_F(HistoryTest, CountZeroDropsEveryUserButKeepsComputers) {
    ServerNodeT& a = h.model.AddComputer("\\\\A", "", false);
    AddUser(a, User("PC1", true)).WhoisText = std::make_unique<std::vector<std::string>>(1, "w");
    AddShare("docs");
    ServerNodeT& b = h.model.AddComputer("\\\\B", "", false);
    AddUser(b, User("PC2"));
    ASSERT_TRUE(Save(0));
    EXPECT_EQ(folder.Read("Whois.dat"), "") << "a pruned user's attachments are not written";

    ASSERT_EQ(loaded.Load(folder), HistoryLoad::Loaded);
    // The tree keeps the order of the file, but the list shows \\B first, because each computer
    // read is put at the front.
    EXPECT_EQ(Dump(loaded.model),
              "\\\\A img0 via0\n\\\\B img0 via0\ncurrent: '\\\\A'/0 '\\\\B'/0\nlist: '\\\\B' '\\\\A'\n"
              "former users: 0\n");
}

// 150 users with 100 to keep: the first 50 in tree order go, which are A0 to A49. \\B comes later
// in the tree and loses none, so the limit holds for the whole tree and not for each computer.
TEST_F(HistoryTest, PruneDropsTheFirstUsersInTreeOrder) {
    ServerNodeT& a = h.model.AddComputer("\\\\A", "", false);
    for (int i = 0; i < 100; ++i) {
        AddUser(a, User("A" + std::to_string(i)));
        AddShare("docs");
        AddFile("/srv/docs/f.txt");
    }
    ServerNodeT& b = h.model.AddComputer("\\\\B", "", false);
    for (int i = 0; i < 50; ++i)
        AddUser(b, User("B" + std::to_string(i)));
    ASSERT_EQ(h.model.FormerUserCount, 150);
    ASSERT_TRUE(Save(100));

    ASSERT_EQ(loaded.Load(folder), HistoryLoad::Loaded);
    EXPECT_EQ(loaded.model.FormerUserCount, 100);
    const TreeNode& ra = loaded.Root(0);
    ASSERT_EQ(ra.Count(), 50u);
    EXPECT_EQ(ra.Children().front()->Text(), "A50");
    EXPECT_EQ(ra.Children().back()->Text(), "A99");
    EXPECT_EQ(ra.Children().front()->Children().at(0)->Children().size(), 1u)
        << "kept users keep their shares";
    EXPECT_EQ(loaded.Root(1).Count(), 50u);
    // 2 computers, 50 users with a share and a file each, and 50 users without: 202 records. The
    // shares and files of the dropped users are gone from the file too.
    EXPECT_EQ(folder.Read("Tree.dat").size(), (2 + 50 * 3 + 50) * kHistoryRecordSize);
}

// ---- hand-made and damaged files -------------------------------------------------------------

struct HandMadeCase {
    const char* what;
    std::vector<HistoryRecord> records;
    std::string companion;
    std::string tree;  // expected: node texts, two spaces a level; users with their attachments
};

std::string Outline(const ConnectionModel& m) {
    std::string out;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(const TreeNode&)> walk = [&](const TreeNode& n) {
        out += std::string(2 * static_cast<std::size_t>(n.Level()), ' ') + n.Text();
        if (auto* u = dynamic_cast<const TUser*>(n.Data())) {
            // Decided by the flag and not by the pointer, so a flagged user whose list was never
            // made would print "absent" and fail the comparison.
            if (u->HasWhois)
                out += " w" + Lines(u->WhoisText.get());
            if (u->HasTraceRoute)
                out += " t" + Lines(u->TraceRouteText.get());
        }
        out += "\n";
        for (const auto& c : n.Children())
            walk(*c);
    };
    for (const auto& r : m.TreeViewFormer.Roots())
        walk(*r);
    return out;
}

// A record does not name its parent, so the loader goes by the last computer, user and share
// before it. A new computer clears the user and the share, a new user clears the share. In the
// first row s0 and f0 come before any user and are dropped, while s1 and f1 find U.
TEST(HistoryLoadTest, RecordsWithoutTheirParentAreDroppedWithWhatFollowsThem) {
    // In the third row U0 is dropped, yet its whois and trace route must still be read from the
    // companion. Otherwise U1 would get the line "orphan" instead of "mine".
    const std::vector<HandMadeCase> cases = {
        {"share right after a computer",
         {Computer("C"), Share("s0"), File("f0"), User("U"), Share("s1"), File("f1")},
         "",
         "C\n  U\n    s1\n      f1\n"},
        {"file before any share of the user",
         {Computer("C"), User("U"), File("f0"), Share("s1"), File("f1")},
         "",
         "C\n  U\n    s1\n      f1\n"},
        {"user before any computer keeps the companion in step",
         {User("U0", true, true), Share("s0"), File("f0"), Computer("C"), User("U1", true)},
         "orphan\r\nEnd Of Whois\r\nroute\r\nEnd Of TraceRoute\r\nmine\r\nEnd Of Whois\r\n",
         "C\n  U1 w[mine]\n"},
        {"a new computer resets the share an earlier user had",
         {Computer("C1"), User("U"), Share("s"), Computer("C2"), Share("t"), File("g"), User("V"),
          Share("v")},
         "",
         "C1\n  U\n    s\nC2\n  V\n    v\n"},
        {"a new user resets the share",
         {Computer("C"), User("U"), Share("s"), File("f"), User("V"), File("g")},
         "",
         "C\n  U\n    s\n      f\n  V\n"},
        {"a repeated computer takes its users into the first",
         {Computer("C"), User("U"), Computer("D"), Computer("C"), User("V")},
         "",
         "C\n  U\n  V\nD\n"},
        {"an empty file is an empty history", {}, "", ""},
    };
    for (const HandMadeCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.Write("Tree.dat", Encode(c.records));
        folder.Write("Whois.dat", c.companion);
        LoadTarget t;
        EXPECT_EQ(t.Load(folder), HistoryLoad::Loaded);
        EXPECT_EQ(Outline(t.model), c.tree);
        EXPECT_TRUE(t.box.shown.empty());
        // Counts the users that really hang in the tree, so one that was dropped must not have
        // raised FormerUserCount.
        std::int32_t users = 0;
        for (const auto& r : t.model.TreeViewFormer.Roots())
            users += static_cast<std::int32_t>(r->Count());
        EXPECT_EQ(t.model.FormerUserCount, users);
        // Both trees get one root for a computer, also where a repeated one was taken into the
        // first.
        EXPECT_EQ(t.model.TreeViewCurrent.Roots().size(), t.model.TreeViewFormer.Roots().size());
    }
}

// Attachments have no index: they are read one after another in tree order, each up to the
// separator of its own kind. What a user receives thus depends on the flags of the users before
// it.
TEST(HistoryLoadTest, CompanionSeparatorsDecideWhereAttachmentsEnd) {
    const std::vector<HandMadeCase> cases = {
        {"a separator line inside a whois text cuts it; the rest is the next attachment",
         {Computer("C"), User("U1", true), User("U2", true)},
         "a\r\nEnd Of Whois\r\nb\r\nEnd Of Whois\r\nc\r\nEnd Of Whois\r\n",
         "C\n  U1 w[a]\n  U2 w[b]\n"},
        {"the whois separator does not end a trace route",
         {Computer("C"), User("U1", false, true)},
         "x\r\nEnd Of Whois\r\ny\r\nEnd Of TraceRoute\r\n",
         "C\n  U1 t[x|End Of Whois|y]\n"},
        {"a companion that ends before its separator: nothing more is read",
         {Computer("C"), User("U1", true, true), User("U2", true), User("U3")},
         "w1\r\nEnd Of Whois\r\nt1\nt2",
         "C\n  U1 w[w1] t[t1|t2]\n  U2 w[]\n  U3\n"},
        {"an empty companion", {Computer("C"), User("U1", true, true)}, "", "C\n  U1 w[] t[]\n"},
    };
    for (const HandMadeCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.Write("Tree.dat", Encode(c.records));
        folder.Write("Whois.dat", c.companion);
        LoadTarget t;
        // A companion that ends early does not count as damage. In the third row U1 takes t1 and
        // t2, U2 is flagged but finds nothing left and gets an empty list, and U3 has no flag and
        // gets none.
        EXPECT_EQ(t.Load(folder), HistoryLoad::Loaded);
        EXPECT_EQ(Outline(t.model), c.tree);
    }
}

TEST(HistoryLoadTest, MissingCompanionGivesFlaggedUsersEmptyTextsOnly) {
    TempFolder folder;
    folder.Write("Tree.dat", Encode({Computer("C"), User("U1", true, true), User("U2")}));
    LoadTarget t;
    ASSERT_EQ(t.Load(folder), HistoryLoad::Loaded);
    const TUser& u1 = t.UserAt(0, 0);
    EXPECT_TRUE(u1.HasWhois);
    EXPECT_TRUE(u1.HasTraceRoute);
    // Fatal checks, because both lists are dereferenced below.
    ASSERT_NE(u1.WhoisText.get(), nullptr);
    ASSERT_NE(u1.TraceRouteText.get(), nullptr);
    EXPECT_TRUE(u1.WhoisText->empty());
    EXPECT_TRUE(u1.TraceRouteText->empty());
    EXPECT_EQ(t.UserAt(0, 1).WhoisText.get(), nullptr) << "no list for a user without the flag";
    EXPECT_EQ(t.UserAt(0, 1).TraceRouteText.get(), nullptr);
}

// The first load makes an empty Tree.dat and reports Created; the second finds it and reports
// Loaded. No companion is made, as a load can do without one.
TEST(HistoryLoadTest, MissingTreeFileIsCreatedEmptyWithoutMessage) {
    TempFolder folder;
    LoadTarget t;
    EXPECT_EQ(t.Load(folder), HistoryLoad::Created);
    EXPECT_TRUE(folder.Exists("Tree.dat"));
    EXPECT_EQ(folder.Read("Tree.dat"), "");
    EXPECT_FALSE(folder.Exists("Whois.dat"));
    EXPECT_TRUE(t.box.shown.empty());
    EXPECT_EQ(t.model.TreeViewFormer.NodeCount(), 0u);
    EXPECT_EQ(t.Load(folder), HistoryLoad::Loaded) << "the created file loads as an empty history";
}

struct DamageCase {
    const char* what;
    std::string tree;
};

// A file is taken whole or not at all: its length must be a multiple of 426 and each kind must lie
// between 0 and 3. The good records before the fault are thrown away too, so the computers may be
// handed on only after the last record has been checked.
TEST(HistoryLoadTest, DamagedFileIsDiscardedWholeWithTheMessage) {
    const std::string good = Encode({Computer("C"), User("U", true), Share("s"), File("f"), Computer("D")});
    HistoryRecord seven = Share("x");
    seven.Kind = 7;
    HistoryRecord negative = Computer("x");
    negative.Kind = -1;
    // The first row has 200 bytes after five whole records, the second is one byte short of a
    // single record. Both are caught by the length, the other two by the kind.
    const std::vector<DamageCase> cases = {
        {"short last record", good + std::string(200, '\0')},
        {"a single short record", std::string(425, '\0')},
        {"kind 7 after good records", good + Encode({seven}) + Encode({Computer("E")})},
        {"kind -1 first", Encode({negative}) + good},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.Write("Tree.dat", c.tree);
        folder.Write("Whois.dat", "w\r\nEnd Of Whois\r\n");
        LoadTarget t;
        EXPECT_EQ(t.Load(folder), HistoryLoad::Damaged);
        ASSERT_EQ(t.box.shown.size(), 1u);
        EXPECT_EQ(t.box.shown[0].first, BoxKind::Error);
        EXPECT_EQ(t.box.shown[0].second,
                  "Something is wrong with the input file, a new file has been created");
        EXPECT_EQ(t.model.TreeViewFormer.NodeCount(), 0u);
        EXPECT_EQ(t.model.TreeViewCurrent.NodeCount(), 0u);
        EXPECT_EQ(t.model.ServerList.get(), nullptr);
        EXPECT_EQ(t.model.FormerUserCount, 0);
        EXPECT_TRUE(t.restored.empty()) << "computers of a damaged file are never contacted";
        EXPECT_EQ(folder.Read("Tree.dat"), c.tree) << "the file is replaced at the next save, not now";
    }
}

TEST_F(HistoryTest, StoredPasswordIsUsedForTheRunAndNeverWrittenBack) {
    RecordBytes c = EncodeRecord(Computer("\\\\SRV"));
    const std::string pw = "s3cret";
    // The encoder never writes a password, so the field is filled by hand: the length at 272, the
    // characters from 273 on.
    c[272] = static_cast<std::uint8_t>(pw.size());
    std::copy(pw.begin(), pw.end(), c.begin() + 273);
    folder.Write("Tree.dat", std::string(reinterpret_cast<const char*>(c.data()), c.size()));

    // The loaded computers become those of the running model, which then saves.
    ASSERT_EQ(LoadHistory(h.model, folder.Path(), h.box, hooks), HistoryLoad::Loaded);
    ASSERT_NE(h.model.ServerList.get(), nullptr);
    EXPECT_EQ(h.model.ServerList->Password, "s3cret");
    ASSERT_TRUE(Save());
    const std::string written = folder.Read("Tree.dat");
    ASSERT_EQ(written.size(), kHistoryRecordSize);
    // 31 bytes are the length byte and the 30 characters of the password field; the search below
    // covers the rest of the record.
    EXPECT_EQ(written.substr(272, 31), std::string(31, '\0'));
    EXPECT_EQ(written.find("s3cret"), std::string::npos);
}

TEST_F(HistoryTest, DamagedLoadThenSaveReplacesTheFile) {
    // 100 bytes are less than one record, so the load reports damage and leaves the model empty.
    // The file itself stays until the save replaces it.
    folder.Write("Tree.dat", std::string(100, 'z'));
    ASSERT_EQ(LoadHistory(h.model, folder.Path(), h.box, hooks), HistoryLoad::Damaged);
    ServerNodeT& c = h.model.AddComputer("\\\\NEW", "", false);
    AddUser(c, User("PC1"));
    ASSERT_TRUE(Save());
    ASSERT_EQ(loaded.Load(folder), HistoryLoad::Loaded);
    EXPECT_EQ(Outline(loaded.model), "\\\\NEW\n  PC1\n");
}

// ---- crash safety ----------------------------------------------------------------------------

struct FailureCase {
    const char* what;
    const char* blocked;  // made a folder, so that no file can be written there
};

TEST_F(HistoryTest, SaveThatCannotWriteLeavesTheOldFilesIntact) {
    const std::string oldTree = Encode({Computer("\\\\OLD"), User("OLDPC", true)});
    const std::string oldWhois = "old whois\r\nEnd Of Whois\r\n";
    for (const FailureCase& c :
         {FailureCase{"tree aside", kTreeFileAside}, FailureCase{"whois aside", kWhoisFileAside}}) {
        SCOPED_TRACE(c.what);
        TempFolder f;
        f.Write("Tree.dat", oldTree);
        f.Write("Whois.dat", oldWhois);
        // A folder under the name of the file to be written makes the write fail for root as well,
        // which taking away permissions would not.
        fs::create_directory(f.Of(c.blocked));
        // Works in the second round too, because even a failed save has emptied the model.
        ServerNodeT& comp = h.model.AddComputer("\\\\NEW", "", false);
        AddUser(comp, User("PC1", true)).WhoisText = std::make_unique<std::vector<std::string>>(1, "new");

        EXPECT_FALSE(SaveHistory(h.model, h.cycle, f.Path(), 100, hooks));
        EXPECT_EQ(f.Read("Tree.dat"), oldTree);
        EXPECT_EQ(f.Read("Whois.dat"), oldWhois);
        // Asks for a regular file and not for mere existence, since the blocking folder is still
        // there under one of the two names.
        EXPECT_FALSE(fs::is_regular_file(f.Of(kTreeFileAside))) << "nothing half-written is left behind";
        EXPECT_FALSE(fs::is_regular_file(f.Of(kWhoisFileAside)));
        EXPECT_EQ(h.model.TreeViewFormer.NodeCount(), 0u) << "objects are released even so";
        EXPECT_EQ(h.model.ServerList.get(), nullptr);
    }
}

TEST_F(HistoryTest, StaleFilesAsideFromAnEarlierCrashAreReplaced) {
    // Longer than the one record the save writes, so an aside file that was only overwritten from
    // its start would leave a tail and fail the comparison.
    folder.Write(kTreeFileAside, std::string(1000, 'j'));
    folder.Write(kWhoisFileAside, "junk");
    folder.Write("Tree.dat", Encode({Computer("\\\\OLD")}));
    h.model.AddComputer("\\\\NEW", "", false);
    ASSERT_TRUE(Save());
    EXPECT_EQ(folder.Read("Tree.dat"), Encode({Computer("\\\\NEW")}));
    EXPECT_EQ(folder.Read("Whois.dat"), "");
    EXPECT_FALSE(folder.Exists(kTreeFileAside));
    EXPECT_FALSE(folder.Exists(kWhoisFileAside));
}

// ---- the pair replaced as one ---------------------------------------------------------------

// The old pair on disk: one user whose companion text names it.
void WriteOldPair(const TempFolder& f) {
    f.Write("Tree.dat", Encode({Computer("\\\\OLD"), User("OLDPC", true)}));
    f.Write("Whois.dat", "whois of OLDPC\r\nEnd Of Whois\r\n");
}

// Returns the dump, so that two folders are compared by their history and not by their bytes. The
// load can change the folder, since it also undoes an interrupted save.
std::string Loaded(const TempFolder& f) {
    LoadTarget t;
    EXPECT_EQ(t.Load(f), HistoryLoad::Loaded);
    return Dump(t.model);
}

// For each point a child process saves over an old pair and is killed there, so none of its
// clean-up runs; then the parent loads the folder. As long as the marker has not been removed the
// old pair must come back, and afterwards the new one stands. Either way the tree and its
// companion must belong together.
TEST_F(HistoryTest, AKillAtAnyPointOfTheSaveLeavesTheOldOrTheNewHistoryWithItsOwnTexts) {
    struct KillPoint {
        const char* what;
        ReplaceStep step;
        // The file or rename within the step: index 1 under Rename is the second, reached when the
        // first file has already been replaced.
        std::size_t index;
        bool newStands;
    };
    const KillPoint points[] = {
        {"while writing aside", ReplaceStep::WriteAside, 1, false},
        {"before the renames", ReplaceStep::Mark, 0, false},
        {"between the renames", ReplaceStep::Rename, 1, false},
        {"after the renames", ReplaceStep::Unmark, 0, false},
        {"after the commit", ReplaceStep::Cleanup, 0, true},
    };
    // The new history has two users, each with its own whois text: a new tree beside the old
    // companion would hand the old user's text to the first new one.
    const auto fillAndSave = [this](const TempFolder& f, const ReplaceHook& hook) {
        ServerNodeT& c = h.model.AddComputer("\\\\NEW", "", false);
        for (const char* key : {"PC1", "PC2"})
            AddUser(c, User(key, true)).WhoisText =
                std::make_unique<std::vector<std::string>>(1, std::string("whois of ") + key);
        hooks.SaveStep = hook;
        return SaveHistory(h.model, h.cycle, f.Path(), 100, hooks);
    };
    TempFolder reference;
    WriteOldPair(reference);
    const std::string oldHistory = Loaded(reference);

    std::vector<std::pair<const KillPoint*, std::string>> after;
    for (const KillPoint& p : points) {
        TempFolder f;
        WriteOldPair(f);
        // The child works on a copy of the memory, so the computer and users it adds do not reach
        // the parent's model, and each round starts from the same state.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            fillAndSave(f, [&](ReplaceStep step, std::size_t index) {
                // The hook runs before its step is carried out, and SIGKILL cannot be caught, so
                // the process ends right here.
                if (step == p.step && index == p.index)
                    raise(SIGKILL);
                return true;
            });
            // Reached only if the kill point was never met; the parent then fails at WIFSIGNALED.
            // _exit leaves without running the exit handlers and destructors that belong to the
            // parent.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << p.what;
        after.emplace_back(&p, Loaded(f));
        // Looked at after the load, which has to clear away the marker and the files that the
        // killed save left behind.
        EXPECT_FALSE(f.Exists(kHistoryMarker)) << p.what;
        EXPECT_FALSE(f.Exists(kTreeFileAside)) << p.what;
        EXPECT_FALSE(f.Exists("Whois.dat.old")) << p.what;
    }

    TempFolder clean;
    // The reference for the new history is a save with nothing in its way: with an empty hook the
    // steps simply run.
    ASSERT_TRUE(fillAndSave(clean, {}));
    const std::string newHistory = Loaded(clean);
    ASSERT_NE(newHistory.find("whois of PC2"), std::string::npos);
    for (const auto& [p, history] : after)
        EXPECT_EQ(history, p->newStands ? newHistory : oldHistory) << p->what;
}

// A hook that returns false must act like a failing file call. What was done up to then is taken
// back, the old pair stands as before, Error tells the reason, and no helper file remains. The
// rows go through the steps in order, the second rename included, when Tree.dat is already the new
// one.
TEST_F(HistoryTest, ASaveThatFailsAtAnyStepOrCannotRenameKeepsTheOldPairAndSaysWhy) {
    struct FailCase {
        const char* what;
        ReplaceStep step;
        std::size_t index;
        const char* blocked;  // a folder in the way of that file instead of a refused step
    };
    // The last row refuses no step: index 9 is not met when only two files are replaced, so the
    // failure has to come from the folder in the way of Whois.dat.
    const FailCase cases[] = {
        {"writing the companion aside", ReplaceStep::WriteAside, 1, nullptr},
        {"the marker", ReplaceStep::Mark, 0, nullptr},
        {"the first rename", ReplaceStep::Rename, 0, nullptr},
        {"the second rename", ReplaceStep::Rename, 1, nullptr},
        {"removing the marker", ReplaceStep::Unmark, 0, nullptr},
        {"a folder named Whois.dat", ReplaceStep::Cleanup, 9, "Whois.dat"},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder f;
        WriteOldPair(f);
        if (c.blocked) {
            fs::remove(f.Of(c.blocked));
            fs::create_directory(f.Of(c.blocked));
        }
        const std::string oldTree = f.Read("Tree.dat");
        const std::string oldWhois = c.blocked ? "" : f.Read("Whois.dat");
        ServerNodeT& comp = h.model.AddComputer("\\\\NEW", "", false);
        AddUser(comp, User("PC1", true)).WhoisText = std::make_unique<std::vector<std::string>>(1, "new");
        // Holds this round's c by reference; the next round sets a new hook before it saves again.
        hooks.SaveStep = [&](ReplaceStep step, std::size_t index) {
            return !(step == c.step && index == c.index);
        };

        const HistorySave saved = SaveHistory(h.model, h.cycle, f.Path(), 100, hooks);
        EXPECT_FALSE(saved);
        EXPECT_FALSE(saved.Error.empty());
        EXPECT_EQ(f.Read("Tree.dat"), oldTree);
        if (c.blocked) {
            EXPECT_NE(saved.Error.find(c.blocked), std::string::npos) << saved.Error;
            EXPECT_TRUE(fs::is_directory(f.Of(c.blocked)));
        } else {
            EXPECT_EQ(f.Read("Whois.dat"), oldWhois);
        }
        // A marker left behind would matter most: the next load would take it for an interrupted
        // save and try to undo it.
        for (const char* leftover :
             {kTreeFileAside, kWhoisFileAside, "Tree.dat.old", "Whois.dat.old", kHistoryMarker})
            EXPECT_FALSE(f.Exists(leftover)) << leftover;
        EXPECT_EQ(h.model.TreeViewFormer.NodeCount(), 0u) << "objects are released even so";
    }
}

// ---- files that cannot be read --------------------------------------------------------------

TEST_F(HistoryTest, AFileThatCannotBeReadIsNeitherLoadedNorReplaced) {
    struct UnreadableCase {
        const char* what;
        const char* file;
        std::function<void(const std::string&)> make;
        bool needsNonRoot;  // root reads whatever the mode says
    };
    const auto noAccess = [](const std::string& path) { fs::permissions(path, fs::perms::none); };
    // Opening a FIFO for reading waits for a writer, so a load that did not look at the type of
    // the file first could hang here.
    const auto fifo = [](const std::string& path) {
        fs::remove(path);
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    };
    // /dev/zero has no end, so reading until the end of the file would not finish. The link also
    // shows that the type of the target counts.
    const auto device = [](const std::string& path) {
        fs::remove(path);
        fs::create_symlink("/dev/zero", path);
    };
    const auto aFolder = [](const std::string& path) {
        fs::remove(path);
        fs::create_directory(path);
    };
    // Over the limit by one record, so it must be refused for its size.
    const auto huge = [](const std::string& path) {
        // Sparse: nothing is really written.
        fs::resize_file(path, kHistoryFileLimit + kHistoryRecordSize);
    };
    const UnreadableCase cases[] = {
        {"Tree.dat without read permission", "Tree.dat", noAccess, true},
        {"Whois.dat without read permission", "Whois.dat", noAccess, true},
        {"Tree.dat a FIFO", "Tree.dat", fifo, false},
        {"Whois.dat a FIFO", "Whois.dat", fifo, false},
        {"Tree.dat a device", "Tree.dat", device, false},
        {"Tree.dat a folder", "Tree.dat", aFolder, false},
        {"Tree.dat too large", "Tree.dat", huge, false},
    };
    for (const UnreadableCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsNonRoot && geteuid() == 0)
            continue;
        TempFolder f;
        WriteOldPair(f);
        c.make(f.Of(c.file));
        // Does not follow a link, so in the device row it is the link itself that must still be
        // there after the save.
        const auto before = fs::symlink_status(f.Of(c.file));
        // For a FIFO, a device or a folder this fails, and ec_ takes the error instead of an
        // exception. The call then returns the same largest value both times, so the comparison
        // below still holds.
        const auto treeBefore = fs::file_size(f.Of("Tree.dat"), ec_);

        ASSERT_EQ(LoadHistory(h.model, f.Path(), h.box, hooks), HistoryLoad::Unreadable);
        ASSERT_EQ(h.box.shown.size(), 1u);
        EXPECT_EQ(h.box.shown[0].first, BoxKind::Error);
        // rfind with position 0 can match only at the very start, so this checks how the message
        // begins.
        EXPECT_EQ(h.box.shown[0].second.rfind(kUnreadableHistoryText, 0), 0u) << h.box.shown[0].second;
        EXPECT_NE(h.box.shown[0].second.find(f.Of(c.file)), std::string::npos) << "names the file";
        EXPECT_EQ(h.model.TreeViewFormer.NodeCount(), 0u);
        EXPECT_EQ(h.model.ServerList.get(), nullptr);
        // The box belongs to the fixture and is shared by the rows, each of which expects exactly
        // one message.
        h.box.shown.clear();

        // A computer watched during the run: the save ends it but writes nothing.
        h.model.AddComputer("\\\\NEW", "", false);
        // The result of the load is handed to the save; this is how the save learns that it must
        // leave the files alone.
        const HistorySave saved =
            SaveHistory(h.model, h.cycle, f.Path(), 100, hooks, HistoryLoad::Unreadable);
        // Kept without Written marks a save that held back on purpose, as opposed to one that
        // wrote the files.
        EXPECT_TRUE(saved.Kept);
        EXPECT_FALSE(saved.Written);
        EXPECT_EQ(fs::symlink_status(f.Of(c.file)).type(), before.type());
        EXPECT_EQ(fs::file_size(f.Of("Tree.dat"), ec_), treeBefore);
        EXPECT_EQ(h.model.ServerList.get(), nullptr);
        fs::permissions(f.Of(c.file), fs::perms::owner_all, fs::perm_options::add, ec_);
        EXPECT_FALSE(f.Exists(kTreeFileAside));
        EXPECT_FALSE(f.Exists(kHistoryMarker));
    }
}

TEST(HistoryLoadTest, AnInterruptedSaveThatCannotBeUndoneIsReportedAndLeftAlone) {
    TempFolder f;
    WriteOldPair(f);
    // The marker stands for a save that was cut short, whose old files would have to be put back
    // first. The folder with content under the name Tree.dat.old, made next, keeps that from
    // working.
    f.Write(kHistoryMarker, "");
    fs::create_directories(f.Of("Tree.dat.old/in-the-way"));
    LoadTarget t;
    EXPECT_EQ(t.Load(f), HistoryLoad::Unreadable);
    ASSERT_EQ(t.box.shown.size(), 1u);
    EXPECT_NE(t.box.shown[0].second.find("interrupted save"), std::string::npos) << t.box.shown[0].second;
    // The marker must stay, so that a later load still knows that the pair in place may not belong
    // together.
    EXPECT_TRUE(f.Exists(kHistoryMarker));
    EXPECT_EQ(t.model.TreeViewFormer.NodeCount(), 0u);
}

}  // namespace
}  // namespace vantry::test
