#pragma once
// Opening a TCP connection to a named host, bounded in time: the name's addresses are tried in
// turn until one answers.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace vantry {

class IHostAddressResolver;

class ITcpConnector {
  public:
    virtual ~ITcpConnector() = default;
    // A connected socket (blocking mode, close-on-exec), or -1 with error set to the system's
    // error number: that of the last address tried, EHOSTUNREACH when the name has no address,
    // ETIMEDOUT when the time ran out, ECANCELED when stop() said so.
    virtual int Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                        const std::function<bool()>& stop, int& error) = 0;
};

class PosixTcpConnector final : public ITcpConnector {
  public:
    explicit PosixTcpConnector(IHostAddressResolver& names) : names_(names) {}
    int Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                const std::function<bool()>& stop, int& error) override;

  private:
    IHostAddressResolver& names_;
};

}  // namespace vantry
