#pragma once
// One view of this computer's Samba state, shared by every connection of the agent.
//
// Each listing the source gives costs a Samba tool run (smbstatus: some 40 ms of a core), so a
// peer that asks again and again must not be able to make the root agent run it again and again.
// The cache asks the one source at most once per window for each listing and hands every
// connection a copy of it; each connection keeps its own result sets over those copies
// (CachedSource), with the meaning the protocol gives them. All calls to the source are made
// under one lock: the source is not thread-safe, and one tool at a time is all the agent spends.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ClientAddress.h"
#include "platform/HostNameResolver.h"
#include "platform/NetSource.h"

namespace vantry {

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// A text of a listing: null where the source gave a null net string.
using CachedText = std::optional<std::string>;

struct CachedShare {
    CachedText name, path, remark;
    std::uint16_t type = 0;
};
struct CachedConnection {
    CachedText name, user;
};
struct CachedFile {
    CachedText path, user, share;
};
struct CachedSession {
    std::int32_t id = 0;
    CachedText client, user;
};

// What an Init gave: its result (a count or a negative error) and the entries read then.
template <class Row>
struct Listing {
    std::int32_t result = 0;
    std::vector<Row> rows;
};

class ListingCache {
  public:
    // Entries read of one listing at most: a sane bound on what one computer's Samba serves.
    static constexpr std::int32_t kMaxRows = 100000;
    // Distinct connection and file listings kept per window (their keys come from peers).
    static constexpr std::size_t kMaxKeys = 512;

    // window 0: every request goes to the source. now: the steady clock (tests set it).
    ListingCache(INetSource& source, std::chrono::milliseconds window, SteadyNow now = {});

    bool IsNT() const { return nt_; }

    std::shared_ptr<const Listing<CachedShare>> Shares();
    std::shared_ptr<const Listing<CachedConnection>> Connections(const CachedText& share);
    std::shared_ptr<const Listing<CachedFile>> Files(const CachedText& user, const CachedText& path);
    std::shared_ptr<const Listing<CachedSession>> Sessions();

    // Goes to the source only when the current listing of sessions has the client (with that
    // user, when one is given); otherwise "not found" at no cost. What was cached is dropped
    // after a kick: the state it showed is over.
    std::int32_t KickUser(NetString client, NetString user, std::int16_t key);

    // The client's address through `addresses`, asked only for a client of the current sessions
    // listing, and remembered for the window; "" when not known.
    std::string AddressOf(IClientAddressSource& addresses, const std::string& client);

    // How often the cache went to the source for each kind (the tests and the bench read them).
    struct Counts {
        int shares = 0, connections = 0, files = 0, sessions = 0, kicks = 0, addresses = 0;
    };
    Counts SourceCalls() const;

  private:
    // With the lock held: a new generation when the window has passed.
    void Refresh();
    std::shared_ptr<const Listing<CachedSession>> SessionsLocked();
    // With the lock held: true when some session of the current listing is this client's.
    bool HasSession(const std::string& client, const std::string& user);

    INetSource& source_;
    const bool nt_;
    std::chrono::milliseconds window_;
    SteadyNow now_;

    mutable std::mutex mutex_;
    bool fresh_ = false;
    std::chrono::steady_clock::time_point takenAt_{};
    std::optional<std::chrono::steady_clock::time_point> earlyAt_;  // the last early listing
    std::shared_ptr<const Listing<CachedShare>> shares_;
    std::map<CachedText, std::shared_ptr<const Listing<CachedConnection>>> connections_;
    std::map<std::pair<CachedText, CachedText>, std::shared_ptr<const Listing<CachedFile>>> files_;
    std::shared_ptr<const Listing<CachedSession>> sessions_;
    std::map<std::string, std::string> addresses_;
    Counts counts_;
};

// A connection's own result sets over the shared cache: Init takes the cache's current listing,
// getters read entry i of it, Exit lets it go.
class CachedSource final : public INetSource {
  public:
    explicit CachedSource(ListingCache& cache) : cache_(cache) {}

    bool IsNT() const override { return cache_.IsNT(); }

    std::int32_t SharesInit(NetString computer) override;
    NetString ShareName(std::int32_t index) override;
    NetString SharePath(std::int32_t index) override;
    NetString ShareRemark(std::int32_t index) override;
    std::uint16_t ShareType(std::int32_t index) override;
    std::int32_t SharesExit() override;

    std::int32_t ConnectionsInit(NetString computer, NetString share) override;
    NetString ConnectionName(std::int32_t index) override;
    NetString ConnectionUserName(std::int32_t index) override;
    std::int32_t ConnectionsExit() override;

    std::int32_t FilesInit(NetString computer, NetString user, NetString path) override;
    NetString FilePath(std::int32_t index) override;
    NetString FileUser(std::int32_t index) override;
    NetString FileShare(std::int32_t index) override;
    std::int32_t FilesExit() override;

    std::int32_t SessionsInit(NetString computer) override;
    std::int32_t SessionId(std::int32_t index) override;
    NetString SessionUser(std::int32_t index) override;
    NetString SessionUserName(std::int32_t index) override;
    std::int32_t SessionsExit() override;

    std::int32_t KickUser(NetString computer, NetString client, NetString user, std::int16_t key) override;

  private:
    ListingCache& cache_;
    std::shared_ptr<const Listing<CachedShare>> shares_;
    std::shared_ptr<const Listing<CachedConnection>> connections_;
    std::shared_ptr<const Listing<CachedFile>> files_;
    std::shared_ptr<const Listing<CachedSession>> sessions_;
};

// The address source every connection shares, through the cache.
class CachedAddresses final : public IClientAddressSource {
  public:
    CachedAddresses(ListingCache& cache, IClientAddressSource& addresses)
        : cache_(cache), addresses_(addresses) {}
    std::string AddressOf(const std::string& client) override { return cache_.AddressOf(addresses_, client); }

  private:
    ListingCache& cache_;
    IClientAddressSource& addresses_;
};

// Host names by address, remembered for a while: a reverse look-up per request would let a peer
// send this computer's resolver as many questions as it sends requests.
class CachedHostNames final : public IHostNameResolver {
  public:
    static constexpr std::size_t kMaxEntries = 1024;
    CachedHostNames(IHostNameResolver& names, std::chrono::milliseconds keep, SteadyNow now = {});
    std::string HostNameOf(const std::string& ip, const std::function<bool()>& stop) override;

  private:
    IHostNameResolver& names_;
    std::chrono::milliseconds keep_;
    SteadyNow now_;
    std::mutex mutex_;  // the map only: look-ups of different addresses run side by side
    std::map<std::string, std::pair<std::string, std::chrono::steady_clock::time_point>> known_;
};

}  // namespace vantry
