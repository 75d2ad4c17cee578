#pragma once
// The addresses of a host name by a look-up bounded in time (the system's own look-up has no
// time limit and can block for half a minute where no name server answers).
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vantry {

class IHostAddressResolver {
  public:
    virtual ~IHostAddressResolver() = default;
    // The numeric addresses of name (family AF_INET, AF_INET6 or AF_UNSPEC), in the order the
    // look-up gave them; empty when there is none, the look-up failed, the time is up or stop()
    // says so. A numeric address is given back as it is, without a look-up.
    virtual std::vector<std::string> AddressesOf(const std::string& name, int family,
                                                 const std::function<bool()>& stop) = 0;
};

struct NameLookupOptions {
    std::chrono::milliseconds timeout{5000};
    std::string servers;  // "" the system's; else "IP:port,..."
    std::string lookups;  // "" the system's order; "f" hosts file, "b" DNS, "fb" both
};

// c-ares: the hosts file and the system's resolver settings, with a time-out.
class AresHostAddressResolver final : public IHostAddressResolver {
  public:
    explicit AresHostAddressResolver(NameLookupOptions options = {});
    std::vector<std::string> AddressesOf(const std::string& name, int family,
                                         const std::function<bool()>& stop) override;

  private:
    NameLookupOptions options_;
};

}  // namespace vantry
