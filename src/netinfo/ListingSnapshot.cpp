#include "netinfo/ListingSnapshot.h"

#include "core/Server.h"
#include "platform/NetString.h"

namespace vantry {

namespace {

using Op = ListingSnapshot::Op;

// The poll hands back texts it read from this snapshot, so they need no check again.
std::string_view View(NetString s) {
    return s == nullptr ? std::string_view() : std::string_view(s);
}

// Every answer goes into the snapshot as the poll would read it. A snapshot handed in again is
// written over in place, so the same listing read tick after tick reuses its buffers.
//
// Given the listing read before (`against`), the answers are only compared with it while they are
// the same: a listing that did not change is read without writing anything. At the first
// difference what was the same so far is copied over, and the rest is recorded.
class Recorder {
  public:
    Recorder(INetSource& from, ListingSnapshot& snap, const ListingSnapshot* against)
        : source(&from), snap_(snap), against_(against), same_(against != nullptr) {
        snap_.calls.clear();
        snap_.texts.clear();
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::int32_t Number(Op op, std::int32_t value, std::int32_t index = 0, std::string_view first = {},
                        std::string_view second = {}) {
        if (same_) {
            const ListingSnapshot::Call* was = Was(op, index);
            if (was != nullptr && was->number == value && against_->First(*was, textsUsed_) == first &&
                against_->Second(*was, textsUsed_) == second) {
                Skip(*was);
                return value;
            }
            Differ();
        }
        ListingSnapshot::Call& call = Next(op, index);
        call.number = value;
        call.size = Append(first);
        call.size2 = Append(second);
        return value;
    }
    // The text as read; valid until the next call is recorded.
    std::string_view Text(Op op, std::int32_t index, NetString value) {
        if (same_) {
            const ListingSnapshot::Call* was = Was(op, index);
            if (was != nullptr && was->number == 0 && was->size2 == 0) {
                const std::string_view before = against_->First(*was, textsUsed_);
                if (source->TextIs(value, before)) {
                    Skip(*was);
                    return before;
                }
            }
            Differ();
        }
        source->ReadText(value, text_);
        ListingSnapshot::Call& call = Next(op, index);
        call.number = 0;
        call.size = Append(text_);
        call.size2 = Append({});
        return text_;
    }

    // Every answer was the one read before, and there were no more then: `snap` holds nothing.
    bool Same() const {
        return same_ && used_ == against_->calls.size() && textsUsed_ == against_->texts.size();
    }
    // From here on the answers are recorded, those that were the same included.
    void Differ() {
        if (!same_)
            return;
        same_ = false;
        snap_.calls.assign(against_->calls.begin(),
                           against_->calls.begin() + static_cast<std::ptrdiff_t>(used_));
        snap_.texts.assign(against_->texts, 0, textsUsed_);
    }

    INetSource* source;

  private:
    // The call read before at this place, if it was this one.
    const ListingSnapshot::Call* Was(Op op, std::int32_t index) const {
        if (used_ >= against_->calls.size())
            return nullptr;
        const ListingSnapshot::Call& was = against_->calls[used_];
        return was.op == op && was.index == index ? &was : nullptr;
    }
    void Skip(const ListingSnapshot::Call& was) {
        ++used_;
        textsUsed_ += ListingSnapshot::Span(was);
    }
    ListingSnapshot::Call& Next(Op op, std::int32_t index) {
        ListingSnapshot::Call& call = snap_.calls.emplace_back();
        call.op = op;
        call.index = index;
        return call;
    }
    // Each text ends with a NUL, so that it can be handed out as a net string in place. A text
    // is at most what one tool run or one reply holds, far below 4 GB.
    std::uint32_t Append(std::string_view text) {
        snap_.texts.append(text);
        snap_.texts.push_back('\0');
        return static_cast<std::uint32_t>(text.size());
    }

    ListingSnapshot& snap_;
    const ListingSnapshot* against_;
    bool same_;
    std::size_t used_ = 0;       // calls compared while the same
    std::size_t textsUsed_ = 0;  // their texts
    std::string text_;           // the last text read
};

// Where the poll would stop at a result that ends the program, the walk goes on as if it had
// not: whatever the rules then do with that result (end the program, or take the computer off
// line and go on), the answers they ask for next are there, and a stopped poll asks nothing more.

// The session look-up of a connection entry that carries one name only.
void ResolveUser(Recorder& r, NetString computer, std::string& client, std::string& user) {
    INetSource& q = *r.source;
    user = kNotKnown;
    const std::int32_t n = r.Number(Op::SessionsInit, q.SessionsInit(computer));
    for (std::int32_t i = 0; i < n; ++i) {
        const std::string sessionUser(r.Text(Op::SessionUser, i, q.SessionUser(i)));
        if (sessionUser == client) {
            user = r.Text(Op::SessionUserName, i, q.SessionUserName(i));
            break;
        }
        const std::string sessionUserName(r.Text(Op::SessionUserName, i, q.SessionUserName(i)));
        if (sessionUserName == client) {
            client = sessionUser;
            user = sessionUserName;
            break;
        }
    }
    if (n >= 0)
        r.Number(Op::SessionsExit, q.SessionsExit());
}

// One file listing.
void Files(Recorder& r, NetString computer, const std::string& user, const std::string& path,
           bool perConnection, bool& retry) {
    INetSource& q = *r.source;
    const std::int32_t f =
        perConnection ? r.Number(Op::FilesInit, q.FilesInit(computer, ToNetString(user), ToNetString(path)),
                                 0, user, path)
                      : r.Number(Op::FilesInit, q.FilesInit(computer, nullptr, nullptr));
    if (f == -neterr::kRetry)
        retry = true;
    for (std::int32_t k = 0; k < f; ++k) {
        if (!perConnection) {
            r.Text(Op::FileUser, k, q.FileUser(k));
            r.Text(Op::FileShare, k, q.FileShare(k));
        }
        r.Text(Op::FilePath, k, q.FilePath(k));
    }
    if (f >= 0)
        r.Number(Op::FilesExit, q.FilesExit());
}

// The poll's walk.
void Walk(Recorder& r, ListingSnapshot& snap, NetString computer, const PollRules& rules,
          INetSource* afterInvalidLevel, bool& retry) {
    const std::int32_t n = r.Number(Op::SharesInit, r.source->SharesInit(computer));
    if (n == -neterr::kRetry)
        retry = true;
    if (n == -neterr::kInvalidLevel) {
        snap.movedToAgent = true;
        if (afterInvalidLevel == nullptr)
            return;
        r.source = afterInvalidLevel;
    }
    INetSource& q = *r.source;
    std::string share, path, key, account;  // outside the loops: their buffers serve every entry
    for (std::int32_t i = 0; i < n && !retry; ++i) {
        share.assign(r.Text(Op::ShareName, i, q.ShareName(i)));
        path.assign(r.Text(Op::SharePath, i, q.SharePath(i)));
        r.Number(Op::ShareType, q.ShareType(i), i);
        if (share == "IPC$" && !rules.LogIPC)
            continue;
        const std::int32_t c =
            r.Number(Op::ConnectionsInit, q.ConnectionsInit(computer, ToNetString(share)), 0, share);
        if (c == -neterr::kRetry)
            retry = true;
        for (std::int32_t j = 0; j < c && !retry; ++j) {
            key.assign(r.Text(Op::ConnectionName, j, q.ConnectionName(j)));
            account.clear();
            if (rules.NT) {
                account.assign(r.Text(Op::ConnectionUserName, j, q.ConnectionUserName(j)));
            } else {
                ResolveUser(r, computer, key, account);
            }
            if (rules.NT && !path.empty())
                Files(r, computer, account, path, true, retry);
        }
        if (c >= 0)
            r.Number(Op::ConnectionsExit, q.ConnectionsExit());
    }
    if (n >= 0)
        r.Number(Op::SharesExit, q.SharesExit());
    if (!rules.NT && !retry)
        Files(r, computer, {}, {}, false, retry);
}

}  // namespace

ListingSnapshot FetchListings(INetSource& source, const std::string& computer, const PollRules& rules,
                              INetSource* afterInvalidLevel) {
    ListingSnapshot snap;
    FetchListings(source, computer, rules, snap, afterInvalidLevel);
    return snap;
}

void FetchListings(INetSource& source, const std::string& computer, const PollRules& rules,
                   ListingSnapshot& into, INetSource* afterInvalidLevel, const ListingSnapshot* against) {
    into.movedToAgent = false;
    into.firstPoll = false;
    into.unchanged = false;
    into.rules = rules;
    if (against != nullptr && against->rules != rules)
        against = nullptr;
    Recorder r(source, into, against);
    bool retry = false;
    Walk(r, into, ToNetString(computer), rules, afterInvalidLevel, retry);
    into.problem = source.LastProblem();
    if (r.Same() && into.problem == against->problem && into.movedToAgent == against->movedToAgent)
        into.unchanged = true;
    else
        r.Differ();
}

// ---------------------------------------------------------------------------------------------

bool ListingSnapshot::SameListing(const ListingSnapshot& other) const {
    return calls == other.calls && texts == other.texts && problem == other.problem && rules == other.rules &&
           movedToAgent == other.movedToAgent;
}

const ListingSnapshot::Call* SnapshotSource::Take(Op op, std::size_t& at, std::int32_t index,
                                                  std::string_view first, std::string_view second) {
    if (diverged_ || next_ >= snap_.calls.size()) {
        diverged_ = true;
        return nullptr;
    }
    const ListingSnapshot::Call& call = snap_.calls[next_];
    // Only the share and file listings are asked with texts; a getter's text is its answer.
    const bool asked = op == Op::ConnectionsInit || op == Op::FilesInit;
    if (call.op != op || call.index != index ||
        (asked && (snap_.First(call, at_) != first || snap_.Second(call, at_) != second))) {
        diverged_ = true;
        return nullptr;
    }
    ++next_;
    at = at_;
    at_ += ListingSnapshot::Span(call);
    return &call;
}

std::int32_t SnapshotSource::Number(Op op, std::int32_t fallback, std::int32_t index, std::string_view first,
                                    std::string_view second) {
    std::size_t at = 0;
    const ListingSnapshot::Call* call = Take(op, at, index, first, second);
    return call != nullptr ? call->number : fallback;
}

NetString SnapshotSource::Text(Op op, std::int32_t index) {
    std::size_t at = 0;
    const ListingSnapshot::Call* call = Take(op, at, index);
    last_ = call != nullptr ? snap_.First(*call, at) : std::string_view("");
    return last_.data();
}

void SnapshotSource::ReadText(NetString s, std::string& into) const {
    if (s != nullptr && s == last_.data())
        into.assign(last_);
    else if (s == nullptr)
        into.clear();
    else
        into.assign(s);
}

bool SnapshotSource::TextIs(NetString s, std::string_view text) const {
    if (s != nullptr && s == last_.data())
        return text == last_;
    return s == nullptr ? text.empty() : text == std::string_view(s);
}

std::int32_t SnapshotSource::SharesInit(NetString) {
    return Number(Op::SharesInit, -neterr::kRetry);
}
NetString SnapshotSource::ShareName(std::int32_t i) {
    return Text(Op::ShareName, i);
}
NetString SnapshotSource::SharePath(std::int32_t i) {
    return Text(Op::SharePath, i);
}
NetString SnapshotSource::ShareRemark(std::int32_t) {
    diverged_ = true;
    return "";
}
std::uint16_t SnapshotSource::ShareType(std::int32_t i) {
    return static_cast<std::uint16_t>(Number(Op::ShareType, 65535, i));
}
std::int32_t SnapshotSource::SharesExit() {
    return Number(Op::SharesExit, 0);
}
std::int32_t SnapshotSource::ConnectionsInit(NetString, NetString share) {
    return Number(Op::ConnectionsInit, -neterr::kRetry, 0, View(share));
}
NetString SnapshotSource::ConnectionName(std::int32_t i) {
    return Text(Op::ConnectionName, i);
}
NetString SnapshotSource::ConnectionUserName(std::int32_t i) {
    return Text(Op::ConnectionUserName, i);
}
std::int32_t SnapshotSource::ConnectionsExit() {
    return Number(Op::ConnectionsExit, 0);
}
std::int32_t SnapshotSource::FilesInit(NetString, NetString user, NetString path) {
    return Number(Op::FilesInit, -neterr::kRetry, 0, View(user), View(path));
}
NetString SnapshotSource::FilePath(std::int32_t i) {
    return Text(Op::FilePath, i);
}
NetString SnapshotSource::FileUser(std::int32_t i) {
    return Text(Op::FileUser, i);
}
NetString SnapshotSource::FileShare(std::int32_t i) {
    return Text(Op::FileShare, i);
}
std::int32_t SnapshotSource::FilesExit() {
    return Number(Op::FilesExit, 0);
}
std::int32_t SnapshotSource::SessionsInit(NetString) {
    return Number(Op::SessionsInit, -neterr::kRetry);
}
std::int32_t SnapshotSource::SessionId(std::int32_t) {
    diverged_ = true;
    return 0;
}
NetString SnapshotSource::SessionUser(std::int32_t i) {
    return Text(Op::SessionUser, i);
}
NetString SnapshotSource::SessionUserName(std::int32_t i) {
    return Text(Op::SessionUserName, i);
}
std::int32_t SnapshotSource::SessionsExit() {
    return Number(Op::SessionsExit, 0);
}
std::int32_t SnapshotSource::KickUser(NetString, NetString, NetString, std::int16_t) {
    return neterr::kClientNameNotFound;
}

}  // namespace vantry
