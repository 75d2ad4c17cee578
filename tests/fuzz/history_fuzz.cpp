// libFuzzer target: whatever lies in "Tree.dat" and "Whois.dat", loading gives a sound tree or
// none (damaged), and a history that loaded comes back the same after a save and a second load.
// Input: four bytes (little-endian) giving the length of Tree.dat, then Tree.dat, then Whois.dat.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "core/History.h"
#include "core/Model.h"
#include "core/Server.h"
#include "support/FakeView.h"

namespace {

using namespace vantry;

// Every connection read from a file has ended already: nothing to end at the save.
class NoOpenConnections final : public IConnectionEnder {
  public:
    void EndUnseenUsers(ServerNodeT&, bool) override {}
};

// Writes the node, then its children depth first. The level on each line records the tree's shape,
// so a node that moved to another parent level changes the dump.
void DumpNode(const TreeNode& node, std::ostringstream& out) {
    out << node.Level() << ' ' << node.Text() << ' ' << node.ImageIndex;
    if (const TTreeNodeCustom* o = node.Data()) {
        out << ' ' << o->Name << ' ' << o->EnterTime << ' ' << o->ExitTime << ' ' << int(o->EnterStatus)
            << ' ' << int(o->ExitStatus) << ' ' << o->IsDiskShare;
        if (const auto* u = dynamic_cast<const TUser*>(o)) {
            out << ' ' << u->UserName << ' ' << u->IP << ' ' << u->HostName << ' ' << u->HasWhois.load()
                << ' ' << u->HasTraceRoute.load();
            // A null text and an empty one both print as "[]", so the comparison does not tell
            // them apart.
            for (const auto* text : {u->WhoisText.get(), u->TraceRouteText.get()}) {
                out << " [";
                if (text)
                    for (const std::string& line : *text)
                        out << line << '|';
                out << ']';
            }
        }
        if (const auto* s = dynamic_cast<const TServer*>(o))
            out << " via" << s->ViaAgent;
    }
    out << '\n';
    for (const auto& child : node.Children())
        DumpNode(*child, out);
}

std::string Dump(const ConnectionModel& model) {
    std::ostringstream out;
    // Seventeen significant digits tell any two different doubles apart; the default six could
    // print them alike.
    out.precision(17);
    for (const auto& root : model.TreeViewFormer.Roots())
        DumpNode(*root, out);
    out << model.FormerUserCount << '\n';
    return out.str();
}

// Members are initialised in declaration order: the model needs the view, and the load that fills
// result needs both model and box, so result must stay last.
struct Loaded {
    test::FakeView view;
    ConnectionModel model{view};
    test::FakeMessageBox box;
    HistoryLoad result;
    explicit Loaded(const std::string& folder) : result(LoadHistory(model, folder, box)) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Runs once per process and makes both folders; later inputs overwrite the files in the first.
    static const std::string first = [] {
        std::filesystem::create_directory(fuzz::InScratch("first"));
        std::filesystem::create_directory(fuzz::InScratch("second"));
        return fuzz::InScratch("first");
    }();
    static const std::string second = fuzz::InScratch("second");
    if (size < 4)
        return 0;
    // The top byte is widened before its shift, since 128 or more shifted by 24 does not fit a
    // positive int. With bytes 5, 0, 0, 0 and six more following, Tree.dat gets five and Whois.dat
    // one.
    std::size_t treeSize = data[0] | data[1] << 8 | data[2] << 16 | std::size_t{data[3]} << 24;
    const std::string_view rest = fuzz::Bytes(data + 4, size - 4);
    // A length beyond the input gives everything to Tree.dat and leaves Whois.dat empty.
    if (treeSize > rest.size())
        treeSize = rest.size();
    fuzz::WriteWhole(first + "/Tree.dat", rest.substr(0, treeSize));
    fuzz::WriteWhole(first + "/Whois.dat", rest.substr(treeSize));

    Loaded once(first);
    fuzz::Check(once.result == HistoryLoad::Loaded || once.result == HistoryLoad::Damaged);
    // Damage must leave no half-built tree behind and show exactly one box.
    if (once.result == HistoryLoad::Damaged) {
        fuzz::Check(once.model.TreeViewFormer.NodeCount() == 0 && once.model.ServerList == nullptr);
        fuzz::Check(once.box.shown.size() == 1);
        return 0;
    }
    fuzz::Check(once.box.shown.empty());
    // Taken before the save, so that a change the save makes to the model cannot slip into the
    // expected text.
    const std::string before = Dump(once.model);

    NoOpenConnections ender;
    fuzz::Check(static_cast<bool>(SaveHistory(once.model, ender, second, INT32_MAX)));
    Loaded twice(second);
    fuzz::Check(twice.result == HistoryLoad::Loaded);
    // Trees are compared, not file bytes, because the input need not be laid out as a save would
    // write it.
    fuzz::Check(Dump(twice.model) == before);
    return 0;
}
