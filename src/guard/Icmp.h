#pragma once
// The tracer: ICMP echo requests with a time-to-live of 1, 2, 3 ... to a host, and who answers
// each: the routers on the way (time-to-live ran out) and at last the host itself.
//
// How many probes and how long: each time-to-live gets at most kProbesPerHop requests (they are
// the retries). A time-to-live none of whose requests is answered records nothing and the trace
// goes on; kMaxSilentHops of them in a row end it, as do TimeToLive and the host's own answer.
// The requests of up to kWindow time-to-lives are on the wire at once, each waited for at most
// Timeout; the answers are taken in order, so the hop list comes out in order.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Echo.h"

namespace vantry {

class IHostAddressResolver;
class IHostNameResolver;

class EICMPError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The name services the tracer uses; either may be null (names then give no address, addresses
// no name).
struct IcmpNames {
    IHostAddressResolver* Addresses = nullptr;
    IHostNameResolver* Names = nullptr;
};

// An empty text gives kInvalidAddress; a dotted quad its address; else the host name's first
// IPv4 address, kInvalidAddress when it has none.
IpAddr ResolveAddress(const std::string& text, IHostAddressResolver* names,
                      const std::function<bool()>& stop = {});
// Dotted quad, most significant byte first, no leading zeros.
std::string AddressToText(IpAddr address);
// The name by reverse look-up (bounded in time), else AddressToText.
std::string AddressToHostName(IpAddr address, IHostNameResolver* names,
                              const std::function<bool()>& stop = {});

class TICMP;
using TRouteEvent = std::function<void(TICMP& sender, std::uint8_t hop, IpAddr ip, std::uint32_t roundtime)>;

class TICMP {
  public:
    TICMP(IEchoService& service, IcmpNames names);
    virtual ~TICMP();
    TICMP(const TICMP&) = delete;
    TICMP& operator=(const TICMP&) = delete;

    std::uint8_t Blocksize = 64;
    std::uint32_t Timeout = 5000;  // ms for each reply
    std::uint8_t TimeToLive = 255;
    std::string Hostname;
    TRouteEvent OnRoute;
    // Asked between waits: true ends the run at once (the program is closing).
    std::function<bool()> Stop;

    std::uint32_t ReplySize() const { return replySize_; }
    IpAddr Destination() const { return destination_; }
    bool Done() const { return done_; }

    // Prepares a run: done cleared, reply size set, Hostname resolved.
    virtual void Execute();

  protected:
    // The handle of this tracer, opened at its first run; EICMPError when there is no echo.
    IEchoHandle& Handle();
    bool Stopping() const { return Stop && Stop(); }

    IEchoService& service_;
    IcmpNames names_;
    std::unique_ptr<IEchoHandle> handle_;
    std::uint32_t replySize_ = 0;
    IpAddr destination_ = kInvalidAddress;
    bool done_ = false;
};

class TTraceRoute : public TICMP {
  public:
    static constexpr int kProbesPerHop = 3;
    static constexpr int kMaxSilentHops = 5;
    static constexpr int kWindow = 8;
    // A time-to-live's retries go out this long after its first probe unless that one settled
    // it (or at once when it failed): a path where everybody answers sees one probe each, and a
    // silent hop still costs only about one wait.
    static constexpr std::chrono::milliseconds kRetryDelay{300};
    static constexpr std::uint8_t kRequestByte = 0xA7;

    using TICMP::TICMP;

    bool ResolveHostname = false;
    std::vector<std::string> HopList;

    // The whole trace on the calling thread; HopList holds the result. EICMPError when this
    // computer offers no ICMP echo (the message says why and how to fix it).
    void Execute() override;
};

}  // namespace vantry
