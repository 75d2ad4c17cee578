#pragma once
// The ICMP echo service: open a handle, send echo requests with a chosen time-to-live, collect
// the replies, close the handle. Sending and waiting are separate calls so that one handle can
// have several requests on the wire at once; each reply names the request it answers.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vantry {

// Reply statuses, numbered as the echo service has always numbered them.
inline constexpr std::uint32_t kIpSuccess = 0;
inline constexpr std::uint32_t kIpDestNetUnreachable = 11002;
inline constexpr std::uint32_t kIpDestHostUnreachable = 11003;
inline constexpr std::uint32_t kIpDestProtUnreachable = 11004;
inline constexpr std::uint32_t kIpDestPortUnreachable = 11005;
inline constexpr std::uint32_t kIpTtlExpiredTransit = 11013;
inline constexpr std::uint32_t kIpGeneralFailure = 11050;

// An IPv4 address in network byte order; all bits set is "no address".
using IpAddr = std::uint32_t;
inline constexpr IpAddr kInvalidAddress = 0xFFFFFFFFu;

struct IpOptionInformation {
    std::uint8_t Ttl = 0;
    std::uint8_t Tos = 0;
    std::uint8_t Flags = 0;
    std::uint8_t OptionsSize = 0;
    const std::uint8_t* OptionsData = nullptr;
};

// The head of a reply: who answered, how, and after how long.
struct IcmpEchoReply {
    IpAddr Address = 0;
    std::uint32_t Status = 0;
    std::uint32_t RoundTripTime = 0;  // milliseconds
    std::uint32_t DataSize = 0;       // bytes of the echoed data copied into the reply buffer
};

// The head of a reply and the echoed data must fit the caller's reply buffer.
inline constexpr std::size_t kEchoReplyHead = 28;

using EchoClock = std::chrono::steady_clock;

// One open echo handle, closed when destroyed. Used by one thread at a time.
class IEchoHandle {
  public:
    virtual ~IEchoHandle() = default;
    // The monotonic time that waits and round trips are measured by.
    virtual EchoClock::time_point Now() = 0;
    // Puts one echo request to destination on the wire with the given options; its number, or
    // nothing when it could not be sent.
    virtual std::optional<std::uint16_t> SendEcho(IpAddr destination, std::span<const std::uint8_t> data,
                                                  const IpOptionInformation& options) = 0;
    struct Answer {
        std::uint16_t Request = 0;
        IcmpEchoReply Reply;
    };
    // Waits until `deadline` for the reply to any request sent on this handle; the echoed data
    // goes into replyBuffer after the head's room. Nothing when the deadline passed first, or when
    // replyBuffer cannot hold a reply head and 8 bytes.
    virtual std::optional<Answer> WaitReply(EchoClock::time_point deadline,
                                            std::span<std::uint8_t> replyBuffer) = 0;
};

class IEchoService {
  public:
    virtual ~IEchoService() = default;
    // IcmpCreateFile: a new handle, or null when this computer offers no ICMP echo to us.
    virtual std::unique_ptr<IEchoHandle> IcmpCreateFile() = 0;
    // Why there is no echo, and how to fix it; "" while echo works.
    virtual std::string Unavailable() const = 0;
};

}  // namespace vantry
