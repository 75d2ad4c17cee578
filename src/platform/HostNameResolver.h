#pragma once
// The host name of an address by reverse look-up, bounded in time.
#include <chrono>
#include <functional>
#include <string>

namespace vantry {

// The host name of an address by reverse look-up, bounded in time.
class IHostNameResolver {
  public:
    virtual ~IHostNameResolver() = default;
    // The name, or "" when there is none, the look-up fails, the time is up or stop() says so.
    virtual std::string HostNameOf(const std::string& ip, const std::function<bool()>& stop) = 0;
};

struct ReverseLookupOptions {
    // The whole look-up ends after this, answered or not: a silent name server must not hold a
    // worker that the main thread may be waiting for.
    std::chrono::milliseconds timeout{3000};
    std::string servers;  // "" the system's; else "IP:port,..." (tests use a server of their own)
    std::string lookups;  // "" the system's order; "f" hosts file, "b" DNS, "fb" both
};

// c-ares: it reads the hosts file and the system's resolver settings, and has a time-out.
class AresHostNameResolver final : public IHostNameResolver {
  public:
    explicit AresHostNameResolver(ReverseLookupOptions options = {});
    std::string HostNameOf(const std::string& ip, const std::function<bool()>& stop) override;

  private:
    ReverseLookupOptions options_;
};

}  // namespace vantry
