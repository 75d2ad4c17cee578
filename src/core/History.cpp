/*
 * Turns the saved pair of files into tree nodes at start-up and writes the former tree back at
 * exit. Loading undoes an interrupted save, reads both files whole and decodes record by record; a
 * record names no parent, so the loader remembers the latest computer, user and share and places
 * each record by its position. Attachments are taken from the companion lines in the order in
 * which saving emits them, and the two sides have to keep agreeing on that order. Saving ends the
 * open connections, prunes, serialises, replaces the pair and empties the model last.
 */
#include "core/History.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/HistoryRecord.h"
#include "core/Model.h"
#include "core/Server.h"
#include "core/TextLines.h"
#include "platform/MessageBox.h"

namespace vantry {

namespace {

// An empty folder gives the bare name, which is relative to the working directory. A trailing
// slash is not doubled: "data" and "data/" both give "data/Tree.dat".
std::string InFolder(const std::string& folder, const char* name) {
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + '/' + name;
}

// What reading one of the two files gave.
struct FileRead {
    // Three outcomes: Missing is set, Content is set (possibly to an empty string), or neither is
    // and Why holds the reason. Callers test Missing first, because Content is empty in that case
    // too.
    bool Missing = false;
    std::optional<std::string> Content;  // none: it is there but cannot be read (Why says why)
    std::string Why;
};

FileRead Unreadable(const std::string& path, const std::string& why) {
    return {false, std::nullopt, path + ": " + why};
}

// Reads a whole regular file. A FIFO or a device is refused before it is opened (opening one
// could block or have effects); the non-blocking open and the second look close the race.
FileRead ReadHistoryFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Only "no such file" counts as missing. Any other failure, such as a folder without
        // search permission, must not look like a first run, or LoadHistory would create a new
        // file over a history that exists.
        if (errno == ENOENT)
            return {true, std::nullopt, {}};
        return Unreadable(path, std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode))
        return Unreadable(path, "not a regular file");
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Unreadable(path, std::strerror(errno));
    // Looks at the opened descriptor, not the path, so the answer holds for the very file read
    // below even if the path was replaced after the first look. It also refreshes st for the size
    // test.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Unreadable(path, "not a regular file");
    }
    const std::string tooLarge = "larger than " + std::to_string(kHistoryFileLimit >> 20) + " MiB";
    // Refuses by size before reading anything. A file of exactly the limit, 268,435,456 bytes, is
    // still accepted.
    if (static_cast<std::uint64_t>(st.st_size) > kHistoryFileLimit) {
        ::close(fd);
        return Unreadable(path, tooLarge);
    }
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data arrived; this is no error, so it is tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, because close may change errno.
            const int code = errno;
            ::close(fd);
            return Unreadable(path, std::strerror(code));
        }
        if (n == 0)
            break;
        // The file may have grown since fstat, so the limit is checked again before each block is
        // appended.
        if (content.size() + static_cast<std::size_t>(n) > kHistoryFileLimit) {
            ::close(fd);
            return Unreadable(path, tooLarge);
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    FileRead result;
    result.Content = std::move(content);
    return result;
}

// Every refusal in LoadHistory ends here, so the user is told the reason and the caller gets the
// one value that makes SaveHistory keep the files.
HistoryLoad RefuseUnreadable(IMessageBox& box, const std::string& why) {
    box.Show(BoxKind::Error, std::string(kUnreadableHistoryText) + " (" + why +
                                 "). It is left as it is: this run neither shows it nor writes it.");
    return HistoryLoad::Unreadable;
}

// Walks the companion lines, handing out one attachment after the other.
class CompanionReader {
  public:
    explicit CompanionReader(std::vector<std::string> lines) : lines_(std::move(lines)) {}

    // The lines up to the separator, which is stepped over. Once the file has ended before a
    // separator, every further attachment is empty.
    std::unique_ptr<std::vector<std::string>> Take(std::string_view separator) {
        // The result is never null: a user whose flag is set gets a text object even when no lines
        // are left for it.
        auto text = std::make_unique<std::vector<std::string>>();
        if (ended_)
            return text;
        while (next_ < lines_.size()) {
            if (lines_[next_] == separator) {
                ++next_;
                return text;
            }
            // Each line is handed out once, so it can be moved instead of copied.
            text->push_back(std::move(lines_[next_++]));
        }
        // The lines gathered before the end are still returned. With the lines a, "End Of Whois",
        // b, the first call gives a, a second gives b although nothing closes it, and later calls
        // give empty texts.
        ended_ = true;
        return text;
    }

  private:
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
    bool ended_ = false;
};

// The values are matched by position, so their order must follow the members of
// TTreeNodeCustom::Record.
TTreeNodeCustom::Record BaseOf(const HistoryRecord& r) {
    return {r.EnterTime, r.ExitTime, r.Name, r.IsDiskShare, r.EnterStatus, r.ExitStatus};
}

// Fills only what users, shares and files have in common. The user's own fields keep their
// defaults here, and Serialise adds them for user records.
HistoryRecord RecordOf(const TTreeNodeCustom& object, RecordKind kind) {
    HistoryRecord r;
    r.Kind = static_cast<std::int32_t>(kind);
    r.EnterTime = object.EnterTime;
    r.ExitTime = object.ExitTime;
    r.Name = object.Name;
    r.IsDiskShare = object.IsDiskShare;
    r.EnterStatus = object.EnterStatus;
    r.ExitStatus = object.ExitStatus;
    return r;
}

void AppendRecord(std::string& out, const HistoryRecord& r) {
    const RecordBytes bytes = EncodeRecord(r);
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void AppendLines(std::vector<std::string>& out, const std::vector<std::string>* text, const char* end) {
    // A null text still writes its end line. The record's flag makes the loader take one
    // attachment, and without the end line it would take the next user's lines.
    if (text)
        out.insert(out.end(), text->begin(), text->end());
    out.emplace_back(end);
}

// Builds the tree from the records, keeping what is needed to undo it.
class HistoryLoader {
  public:
    HistoryLoader(ConnectionModel& model, const HistoryHooks& hooks, CompanionReader& companion)
        : model_(model), hooks_(hooks), companion_(companion) {}

    // The kind must have been checked with KindIsKnown before; a value outside the four cases
    // would be ignored silently.
    void Add(const HistoryRecord& r) {
        switch (RecordKind{r.Kind}) {
            case RecordKind::Computer:
                AddComputer(r);
                break;
            case RecordKind::User:
                AddUser(r);
                break;
            case RecordKind::Share:
                AddShare(r);
                break;
            case RecordKind::File:
                AddFile(r);
                break;
        }
    }

    // Runs over the computers this load created. One that was already in the server list is not
    // reported, and a name that occurs twice in the file is reported once.
    void HandOn() {
        if (!hooks_.ComputerRestored)
            return;
        for (ServerNodeT* computer : computers_)
            hooks_.ComputerRestored(*computer);
    }

    // Removes everything this load added, last first.
    void Undo() {
        // Users go before computers, because a user may hang under a computer that was there
        // before this load and that stays.
        for (auto it = users_.rbegin(); it != users_.rend(); ++it)
            model_.TreeViewFormer.Delete(**it);
        for (auto it = computers_.rbegin(); it != computers_.rend(); ++it) {
            ServerNodeT& computer = **it;
            // A copy, because the name is still needed for the lookup while the object holding it
            // is being removed.
            const std::string name = computer.Name;
            model_.TreeViewFormer.Delete(*computer.FormerNode);
            model_.TreeViewCurrent.Delete(*computer.CurrentNode);
            RemoveServerNode(model_.ServerList, name);
        }
        model_.Changed();
        // Deleting a node does not adjust the count, so it is corrected here by the number of
        // users this load added.
        model_.FormerUserCount -= static_cast<std::int32_t>(users_.size());
        users_.clear();
        computers_.clear();
    }

  private:
    void AddComputer(const HistoryRecord& r) {
        // Shares and files that follow directly must not attach to a user of the previous
        // computer.
        user_ = share_ = nullptr;
        if (ServerNodeT* known = FindServerNode(model_.ServerList, r.Name)) {
            // A password already known for this computer wins over the one in the file.
            if (known->Password.empty())
                known->Password = r.Password;
            computer_ = known->FormerNode;
            return;
        }
        ServerNodeT& computer = model_.AddComputer(r.Name, r.Password, r.ViaAgent);
        // Only computers created here are remembered, so Undo leaves those alone that existed
        // before.
        computers_.push_back(&computer);
        computer_ = computer.FormerNode;
    }

    void AddUser(const HistoryRecord& r) {
        // A new user has no share yet, so a file coming next is dropped instead of landing under
        // the previous user's share.
        share_ = nullptr;
        TUser::UserRecord ur{BaseOf(r), r.UserName, r.IP, r.HostName, r.HasWhois, r.HasTraceRoute};
        auto user = std::make_unique<TUser>(ur);
        // An attachment is taken even for a user that is dropped, so the next user gets its own.
        if (r.HasWhois)
            user->WhoisText = companion_.Take(kWhoisEnd);
        // Whois first, then trace route: Serialise writes them in this order, and swapping the two
        // would hand out the wrong lines.
        if (r.HasTraceRoute)
            user->TraceRouteText = companion_.Take(kTraceRouteEnd);
        if (!computer_) {
            // Clearing the user makes AddShare drop the shares that follow, and AddFile in turn
            // their files.
            user_ = nullptr;
            return;
        }
        // The unique_ptr gives up the object only here, so a user dropped above is freed on
        // return.
        TreeNode& node = model_.TreeViewFormer.AddChild(*computer_, r.Name, user.release());
        model_.TreeViewFormer.SetImage(node, image::kUser);
        ++model_.FormerUserCount;
        users_.push_back(&node);
        user_ = &node;
    }

    void AddShare(const HistoryRecord& r) {
        if (!user_) {
            share_ = nullptr;
            return;
        }
        TreeNode& node = model_.TreeViewFormer.AddChild(*user_, r.Name, new TShare(BaseOf(r)));
        model_.TreeViewFormer.SetImage(node, r.IsDiskShare ? image::kDiskShare : image::kPrintShare);
        share_ = &node;
    }

    void AddFile(const HistoryRecord& r) {
        if (!share_)
            return;
        TreeNode& node = model_.TreeViewFormer.AddChild(*share_, r.Name, new TFile(BaseOf(r)));
        model_.TreeViewFormer.SetImage(node, hooks_.FileImage ? hooks_.FileImage(r.Name) : image::kFile);
    }

    ConnectionModel& model_;
    const HistoryHooks& hooks_;
    CompanionReader& companion_;
    // The most recent node of each level that may take children; none after a record that reset it.
    TreeNode* computer_ = nullptr;
    TreeNode* user_ = nullptr;
    TreeNode* share_ = nullptr;
    // Undo walks this list backwards and HandOn walks it forwards.
    std::vector<ServerNodeT*> computers_;  // created by this load, in file order
    std::vector<TreeNode*> users_;         // user nodes added by this load
};

// Drops the first user nodes in tree order, with their shares and files, until at most count
// remain. Computers are never dropped.
void Prune(ConnectionModel& model, std::int32_t count) {
    if (count < 0)
        count = 0;
    // Each pass removes one user: the first child of the first computer that has any. With five
    // users and a count of 3 it runs twice.
    while (count < model.FormerUserCount) {
        TreeNode* first = nullptr;
        for (const auto& computer : model.TreeViewFormer.Roots()) {
            if (computer->Count() != 0) {
                first = computer->Children().front().get();
                break;
            }
        }
        // No user node is left although the count says otherwise; without this exit the loop would
        // never end.
        if (!first)
            break;
        model.TreeViewFormer.Delete(*first);
        --model.FormerUserCount;
    }
}

// The records of the tree in tree order and the companion lines of its users.
void Serialise(const NodeTree& tree, std::string& records, std::vector<std::string>& companion) {
    for (const auto& computerNode : tree.Roots()) {
        // A root without a server object is skipped together with its users, since without a
        // computer record they would be restored under the computer written before it.
        const auto* server = dynamic_cast<const TServer*>(computerNode->Data());
        if (!server)
            continue;
        HistoryRecord c;
        c.Kind = static_cast<std::int32_t>(RecordKind::Computer);
        c.Name = server->Name;
        c.ViaAgent = server->ViaAgent;
        AppendRecord(records, c);
        // A node whose object has already been released has nothing to write, nor have its children.
        for (const auto& userNode : computerNode->Children()) {
            const auto* user = dynamic_cast<const TUser*>(userNode->Data());
            if (!user)
                continue;
            HistoryRecord u = RecordOf(*user, RecordKind::User);
            u.UserName = user->UserName;
            u.IP = user->IP;
            u.HostName = user->HostName;
            // Each flag is read once and the copy decides both the record's byte and the
            // attachment below, so the two files agree even if the flag changes meanwhile. The
            // acquire order makes a text visible that was filled before a matching release store.
            u.HasWhois = user->HasWhois.load(std::memory_order_acquire);
            u.HasTraceRoute = user->HasTraceRoute.load(std::memory_order_acquire);
            AppendRecord(records, u);
            if (u.HasWhois)
                AppendLines(companion, user->WhoisText.get(), kWhoisEnd);
            if (u.HasTraceRoute)
                AppendLines(companion, user->TraceRouteText.get(), kTraceRouteEnd);
            for (const auto& shareNode : userNode->Children()) {
                if (!shareNode->Data())
                    continue;
                AppendRecord(records, RecordOf(*shareNode->Data(), RecordKind::Share));
                for (const auto& fileNode : shareNode->Children()) {
                    if (!fileNode->Data())
                        continue;
                    AppendRecord(records, RecordOf(*fileNode->Data(), RecordKind::File));
                }
            }
        }
    }
}

}  // namespace

HistoryLoad LoadHistory(ConnectionModel& model, const std::string& folder, IMessageBox& box,
                        const HistoryHooks& hooks) {
    // A save that was cut short is undone first, so the two files read belong together.
    std::string why;
    if (!RecoverTogether(folder, {kTreeFileName, kWhoisFileName}, kHistoryMarker, &why))
        return RefuseUnreadable(box, "an interrupted save could not be undone: " + why);

    const std::string treePath = InFolder(folder, kTreeFileName);
    const FileRead tree = ReadHistoryFile(treePath);
    if (tree.Missing) {
        // The companion is not looked at here: without records there is no user to claim its
        // lines.
        WriteFileAtomically(treePath, {});
        return HistoryLoad::Created;
    }
    if (!tree.Content)
        return RefuseUnreadable(box, tree.Why);
    const FileRead whois = ReadHistoryFile(InFolder(folder, kWhoisFileName));
    // A missing companion is accepted. The reader then starts without lines, and users flagged as
    // having attachments get empty ones.
    if (!whois.Missing && !whois.Content)
        return RefuseUnreadable(box, whois.Why);

    const std::string& records = *tree.Content;
    CompanionReader companion(whois.Content ? SplitLines(*whois.Content) : std::vector<std::string>{});
    HistoryLoader loader(model, hooks, companion);

    // A leftover piece marks the file as damaged: 1000 bytes are two whole records (852 bytes) and
    // 148 bytes too many. The whole records are still added below and taken out again by Undo. An
    // empty file is sound and loads nothing.
    bool damaged = records.size() % kHistoryRecordSize != 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(records.data());
    const std::size_t whole = records.size() / kHistoryRecordSize;
    for (std::size_t i = 0; i < whole; ++i) {
        const HistoryRecord r = DecodeRecord(std::span<const std::uint8_t, kHistoryRecordSize>(
            bytes + i * kHistoryRecordSize, kHistoryRecordSize));
        // Checked before Add, and reading stops here, since the records after an unknown kind
        // cannot be placed reliably.
        if (!r.KindIsKnown()) {
            damaged = true;
            break;
        }
        loader.Add(r);
    }

    if (damaged) {
        // The file itself is not touched now. SaveHistory treats Damaged like Loaded and replaces
        // it at the end of the run.
        loader.Undo();
        box.Show(BoxKind::Error, kDamagedHistoryText);
        return HistoryLoad::Damaged;
    }
    loader.HandOn();
    return HistoryLoad::Loaded;
}

HistorySave SaveHistory(ConnectionModel& model, IConnectionEnder& cycle, const std::string& folder,
                        std::int32_t count, const HistoryHooks& hooks, HistoryLoad loaded) {
    if (hooks.StopTimer)
        hooks.StopTimer();
    // Every connection still open ends now as "Program exitted"; its workers are stopped.
    model.Changed();
    // Marking everyone unseen makes the cycle end all users of the server, the same way it ends
    // those a poll did not find.
    ForEachNode(model.ServerList, [&](ServerNodeT& server) {
        MarkAllUnseen(server);
        cycle.EndUnseenUsers(server, true);
    });

    // Comes after the connections have ended, so that users this adds to the former tree count
    // towards the limit and are written too.
    Prune(model, count);

    HistorySave result;
    if (loaded == HistoryLoad::Unreadable) {
        // Kept makes the result count as success although Written stays false. The model is still
        // emptied below.
        result.Kept = true;
    } else {
        // Both contents are complete in memory before a file is touched, so a failure while
        // building them leaves the old pair alone.
        std::string records;
        std::vector<std::string> companionLines;
        Serialise(model.TreeViewFormer, records, companionLines);
        std::string companion;
        for (const std::string& line : companionLines)
            companion.append(line).append("\r\n");
        result.Written = ReplaceTogether(folder, {{kTreeFileName, records}, {kWhoisFileName, companion}},
                                         kHistoryMarker, &result.Error, hooks.SaveStep);
    }

    // Reached whether or not the write succeeded; the caller learns of a failure from the result.
    if (hooks.RestoreWindow)
        hooks.RestoreWindow();

    // The trees point at the computers the server list owns: they go first.
    model.TreeViewCurrent.Clear();
    model.TreeViewFormer.Clear();
    model.ServerList.reset();
    // Keeps the count in step with the emptied tree.
    model.FormerUserCount = 0;
    return result;
}

}  // namespace vantry
