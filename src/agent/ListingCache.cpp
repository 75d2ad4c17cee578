/*
 * Lets connections share one set of listings, so that repeated questions within a time window need
 * not reach the source again. ListingCache reads shares, connections, files and sessions under one
 * lock and hands them out as shared, read-only copies. CachedSource is the view one connection
 * has: an Init call takes hold of a listing, the row calls read from it and Exit lets it go, while
 * a refresh by somebody else leaves it untouched. A disconnect goes through to the source and
 * makes the next request read anew. CachedHostNames keeps resolved host names for a set time.
 */
#include "agent/ListingCache.h"

#include <algorithm>

#include "platform/TestParm.h"

namespace vantry {

namespace {

// Null and empty stay apart: null becomes nullopt, and as part of a map key it names a different
// listing from an empty string.
CachedText Copy(NetString s) {
    return s != nullptr ? CachedText(s) : std::nullopt;
}

NetString Net(const CachedText& t) {
    return t ? t->c_str() : nullptr;
}

// The client's name as Samba lists it: without the leading backslashes of a UNC name.
std::string_view Bare(std::string_view name) {
    // Returns a view into the caller's text: \\PC1 gives PC1, and backslashes alone give an empty
    // view.
    while (!name.empty() && name.front() == '\\')
        name.remove_prefix(1);
    return name;
}

// A negative result is an error code and gives no rows: -5 becomes 0. The result itself is stored
// unchanged, so callers still see the error.
std::int32_t Rows(std::int32_t result) {
    return std::clamp<std::int32_t>(result, 0, ListingCache::kMaxRows);
}

// Covers calls before Init, after Exit and outside the rows. The index is tested for a negative
// value before the cast, which would make it huge.
template <class Row>
const Row* At(const std::shared_ptr<const Listing<Row>>& set, std::int32_t i) {
    if (!set || i < 0 || static_cast<std::size_t>(i) >= set->rows.size())
        return nullptr;
    return &set->rows[static_cast<std::size_t>(i)];
}

}  // namespace

ListingCache::ListingCache(INetSource& source, std::chrono::milliseconds window, SteadyNow now)
    : source_(source), nt_(source.IsNT()), window_(window), now_(std::move(now)) {
    if (!now_)
        now_ = [] { return std::chrono::steady_clock::now(); };
}

ListingCache::Counts ListingCache::SourceCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

// The caller must hold mutex_. With a window of 1000 ms and a listing taken at 0, a call at 999
// returns at once and one at 1000 reads again. An error result is kept for the window as well.
void ListingCache::Refresh() {
    const auto now = now_();
    if (fresh_ && now - takenAt_ < window_)
        return;
    // The share listing takes the source's new snapshot; every other listing of this generation
    // is read from that same snapshot when first asked for.
    connections_.clear();
    files_.clear();
    sessions_.reset();
    addresses_.clear();
    auto shares = std::make_shared<Listing<CachedShare>>();
    ++counts_.shares;
    shares->result = source_.SharesInit(nullptr);
    for (std::int32_t i = 0; i < Rows(shares->result); ++i) {
        shares->rows.push_back(CachedShare{Copy(source_.ShareName(i)), Copy(source_.SharePath(i)),
                                           Copy(source_.ShareRemark(i)), source_.ShareType(i)});
    }
    source_.SharesExit();
    shares_ = std::move(shares);
    takenAt_ = now;
    fresh_ = true;
}

std::shared_ptr<const Listing<CachedShare>> ListingCache::Shares() {
    std::lock_guard<std::mutex> lock(mutex_);
    Refresh();
    return shares_;
}

std::shared_ptr<const Listing<CachedConnection>> ListingCache::Connections(const CachedText& share) {
    // Held during the source calls too: their Init, row and Exit calls belong together, and a
    // second connection asking for the same thing then finds it ready.
    std::lock_guard<std::mutex> lock(mutex_);
    Refresh();
    if (const auto it = connections_.find(share); it != connections_.end())
        return it->second;
    auto listing = std::make_shared<Listing<CachedConnection>>();
    ++counts_.connections;
    listing->result = source_.ConnectionsInit(nullptr, Net(share));
    for (std::int32_t i = 0; i < Rows(listing->result); ++i)
        listing->rows.push_back(
            CachedConnection{Copy(source_.ConnectionName(i)), Copy(source_.ConnectionUserName(i))});
    source_.ConnectionsExit();
    // A full map is emptied rather than searched for its oldest entry; listings already handed out
    // live on through their shared_ptr.
    if (connections_.size() >= kMaxKeys)
        connections_.clear();
    connections_.emplace(share, listing);
    return listing;
}

std::shared_ptr<const Listing<CachedFile>> ListingCache::Files(const CachedText& user,
                                                               const CachedText& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    Refresh();
    const auto key = std::make_pair(user, path);
    if (const auto it = files_.find(key); it != files_.end())
        return it->second;
    auto listing = std::make_shared<Listing<CachedFile>>();
    ++counts_.files;
    listing->result = source_.FilesInit(nullptr, Net(user), Net(path));
    for (std::int32_t i = 0; i < Rows(listing->result); ++i) {
        listing->rows.push_back(
            CachedFile{Copy(source_.FilePath(i)), Copy(source_.FileUser(i)), Copy(source_.FileShare(i))});
    }
    source_.FilesExit();
    if (files_.size() >= kMaxKeys)
        files_.clear();
    files_.emplace(key, listing);
    return listing;
}

// Needs mutex_ held by the caller. HasSession uses this form because the mutex is not recursive,
// and calling Sessions there would lock it twice.
std::shared_ptr<const Listing<CachedSession>> ListingCache::SessionsLocked() {
    Refresh();
    if (sessions_)
        return sessions_;
    auto listing = std::make_shared<Listing<CachedSession>>();
    ++counts_.sessions;
    listing->result = source_.SessionsInit(nullptr);
    for (std::int32_t i = 0; i < Rows(listing->result); ++i) {
        listing->rows.push_back(CachedSession{source_.SessionId(i), Copy(source_.SessionUser(i)),
                                              Copy(source_.SessionUserName(i))});
    }
    source_.SessionsExit();
    sessions_ = listing;
    return listing;
}

std::shared_ptr<const Listing<CachedSession>> ListingCache::Sessions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return SessionsLocked();
}

// The caller holds mutex_. False means no session matched; true means only that the source may be
// asked.
bool ListingCache::HasSession(const std::string& client, const std::string& user) {
    const std::string_view name = Bare(client);
    const auto listed = [&](const Listing<CachedSession>& sessions) {
        // Looser than any source's own match: this only rules out what cannot match at all.
        return std::any_of(sessions.rows.begin(), sessions.rows.end(), [&](const CachedSession& s) {
            return s.client && SameNameNoCase(Bare(*s.client), name) &&
                   (user.empty() || (s.user && SameNameNoCase(*s.user, user)));
        });
    };
    auto sessions = SessionsLocked();
    if (sessions->result < 0)
        return true;  // no listing to rule it out: the source decides
    if (listed(*sessions))
        return true;
    // The client may have come since this window's listing, which another connection began:
    // one early new listing a window settles it, so that misses never cost more than that.
    const auto now = now_();
    // With a window of 1000 ms, a listing from 0 and a first miss at 300, a new listing is taken
    // and earlyAt_ becomes 300. A miss at 700 is then answered false at once, as 400 is under
    // 1000.
    if (takenAt_ == now || (earlyAt_ && now - *earlyAt_ < window_))
        return false;
    earlyAt_ = now;
    fresh_ = false;
    sessions = SessionsLocked();
    return sessions->result < 0 || listed(*sessions);
}

std::int32_t ListingCache::KickUser(NetString client, NetString user, std::int16_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A null user matches any user here, but goes on to the source as null.
    if (client == nullptr || Bare(client).empty() || !HasSession(client, user != nullptr ? user : ""))
        return neterr::kClientNameNotFound;
    ++counts_.kicks;
    const std::int32_t result = source_.KickUser(nullptr, client, user, key);
    // Cleared whatever the result, so the next request does not show a session that has just
    // ended.
    fresh_ = false;
    return result;
}

std::string ListingCache::AddressOf(IClientAddressSource& addresses, const std::string& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    Refresh();
    if (const auto it = addresses_.find(client); it != addresses_.end())
        return it->second;
    std::string address;
    // HasSession may refresh and so empty addresses_, which is why the entry is added only
    // afterwards, with no iterator kept across the call.
    if (!Bare(client).empty() && HasSession(client, "")) {
        ++counts_.addresses;
        address = addresses.AddressOf(client);
    }
    if (addresses_.size() >= kMaxKeys)
        addresses_.clear();
    // An empty address is stored too, so an unknown client costs no second lookup in this
    // generation.
    addresses_.emplace(client, address);
    return address;
}

// --- one connection's result sets ---------------------------------------------------------------

std::int32_t CachedSource::SharesInit(NetString computer) {
    // The old set goes first, so that after an error the row calls find nothing. The error is
    // negative because results from 0 up are row counts.
    shares_.reset();
    if (computer != nullptr)
        return -neterr::kInvalidLevel;
    shares_ = cache_.Shares();
    return shares_->result;
}
// The text stays valid until this connection's next SharesInit or SharesExit.
NetString CachedSource::ShareName(std::int32_t i) {
    const CachedShare* r = At(shares_, i);
    return r ? Net(r->name) : nullptr;
}
NetString CachedSource::SharePath(std::int32_t i) {
    const CachedShare* r = At(shares_, i);
    return r ? Net(r->path) : nullptr;
}
NetString CachedSource::ShareRemark(std::int32_t i) {
    const CachedShare* r = At(shares_, i);
    return r ? Net(r->remark) : nullptr;
}
std::uint16_t CachedSource::ShareType(std::int32_t i) {
    const CachedShare* r = At(shares_, i);
    return r ? r->type : 65535;
}
std::int32_t CachedSource::SharesExit() {
    shares_.reset();
    return 0;
}

std::int32_t CachedSource::ConnectionsInit(NetString computer, NetString share) {
    connections_.reset();
    if (computer != nullptr)
        return -neterr::kInvalidLevel;
    connections_ = cache_.Connections(Copy(share));
    return connections_->result;
}
NetString CachedSource::ConnectionName(std::int32_t i) {
    const CachedConnection* r = At(connections_, i);
    return r ? Net(r->name) : nullptr;
}
NetString CachedSource::ConnectionUserName(std::int32_t i) {
    const CachedConnection* r = At(connections_, i);
    return r ? Net(r->user) : nullptr;
}
std::int32_t CachedSource::ConnectionsExit() {
    connections_.reset();
    return 0;
}

std::int32_t CachedSource::FilesInit(NetString computer, NetString user, NetString path) {
    files_.reset();
    if (computer != nullptr)
        return -neterr::kInvalidLevel;
    files_ = cache_.Files(Copy(user), Copy(path));
    return files_->result;
}
NetString CachedSource::FilePath(std::int32_t i) {
    const CachedFile* r = At(files_, i);
    return r ? Net(r->path) : nullptr;
}
NetString CachedSource::FileUser(std::int32_t i) {
    const CachedFile* r = At(files_, i);
    return r ? Net(r->user) : nullptr;
}
NetString CachedSource::FileShare(std::int32_t i) {
    const CachedFile* r = At(files_, i);
    return r ? Net(r->share) : nullptr;
}
std::int32_t CachedSource::FilesExit() {
    files_.reset();
    return 0;
}

std::int32_t CachedSource::SessionsInit(NetString computer) {
    sessions_.reset();
    if (computer != nullptr)
        return -neterr::kInvalidLevel;
    sessions_ = cache_.Sessions();
    return sessions_->result;
}
std::int32_t CachedSource::SessionId(std::int32_t i) {
    const CachedSession* r = At(sessions_, i);
    return r ? r->id : 0;
}
NetString CachedSource::SessionUser(std::int32_t i) {
    const CachedSession* r = At(sessions_, i);
    return r ? Net(r->client) : nullptr;
}
NetString CachedSource::SessionUserName(std::int32_t i) {
    const CachedSession* r = At(sessions_, i);
    return r ? Net(r->user) : nullptr;
}
std::int32_t CachedSource::SessionsExit() {
    sessions_.reset();
    return 0;
}

std::int32_t CachedSource::KickUser(NetString computer, NetString client, NetString user, std::int16_t key) {
    // Positive here, unlike in the Init calls, since this result is never a row count.
    if (computer != nullptr)
        return neterr::kInvalidLevel;
    return cache_.KickUser(client, user, key);
}

// --- host names ---------------------------------------------------------------------------------

CachedHostNames::CachedHostNames(IHostNameResolver& names, std::chrono::milliseconds keep, SteadyNow now)
    : names_(names), keep_(keep), now_(std::move(now)) {
    if (!now_)
        now_ = [] { return std::chrono::steady_clock::now(); };
}

// The lock is not held during the lookup, which can be slow, so other addresses are answered
// meanwhile. Two threads may look up the same one, and the later result stays.
std::string CachedHostNames::HostNameOf(const std::string& ip, const std::function<bool()>& stop) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const auto it = known_.find(ip); it != known_.end() && now_() - it->second.second < keep_)
            return it->second.first;
    }
    std::string name = names_.HostNameOf(ip, stop);
    std::lock_guard<std::mutex> lock(mutex_);
    if (known_.size() >= kMaxEntries)
        known_.clear();
    // Assignment replaces an expired entry, where emplace would leave it. The time is read after
    // the lookup, so keep_ counts from the answer.
    known_[ip] = {name, now_()};
    return name;
}

}  // namespace vantry
