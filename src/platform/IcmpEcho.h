#pragma once
// ICMP echo on Linux: an unprivileged ping socket (SOCK_DGRAM) where net.ipv4.ping_group_range
// lets this user have one, else a raw socket (root or CAP_NET_RAW). Whichever opens is used; the
// choice is made once, when the service is made.
#include <string>

#include "platform/Echo.h"

namespace vantry {

enum class EchoMethod { PingSocket, RawSocket, None };

class LinuxEchoService final : public IEchoService {
  public:
    // Tries a ping socket, then a raw socket, and keeps the first kind that opens.
    LinuxEchoService();
    // A fixed method (tests and benches compare the two).
    explicit LinuxEchoService(EchoMethod method);

    std::unique_ptr<IEchoHandle> IcmpCreateFile() override;
    std::string Unavailable() const override { return why_; }
    EchoMethod Method() const { return method_; }

  private:
    EchoMethod method_ = EchoMethod::None;
    std::string why_;
};

}  // namespace vantry
