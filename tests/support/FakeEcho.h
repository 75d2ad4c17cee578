#pragma once
// A scripted network for the tracer: each echo request is answered (or not) as the script says,
// after a delay on the handle's own clock, which jumps ahead instead of waiting.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Echo.h"

namespace vantry::test {

// Network-order address from four bytes.
IpAddr Ip(unsigned a, unsigned b, unsigned c, unsigned d);

struct FakeAnswer {
    IpAddr From = 0;
    std::uint32_t Status = kIpSuccess;
    int DelayMs = 1;
};

struct SentProbe {
    IpAddr Destination = 0;
    std::uint8_t Ttl = 0;
    int Attempt = 0;  // how many went before with this destination and time-to-live
    std::vector<std::uint8_t> Data;
    long long AtMs = 0;  // on the handle's clock, from its opening
};

class FakeEchoService final : public IEchoService {
  public:
    // The answer to a request; nothing for silence.
    using Script =
        std::function<std::optional<FakeAnswer>(IpAddr destination, std::uint8_t ttl, int attempt)>;

    // A path: routers[i] answers time-to-live i + 1 with time exceeded, the destination answers
    // every time-to-live beyond them. A zero router address stays silent.
    static Script Path(std::vector<IpAddr> routers, IpAddr destination, bool destinationAnswers = true);

    Script script;
    std::string why;  // set: there is no echo

    std::unique_ptr<IEchoHandle> IcmpCreateFile() override;
    std::string Unavailable() const override { return why; }

    // What the handles saw.
    std::vector<SentProbe> Sent() const;
    std::vector<std::size_t> ReplyBufferSizes() const;
    int HandlesOpened() const;
    // The longest time a handle's clock ran, in ms.
    long long ElapsedMs() const;

  private:
    friend class FakeEchoHandle;
    mutable std::mutex mutex_;
    std::vector<SentProbe> sent_;
    std::vector<std::size_t> replySizes_;
    int handles_ = 0;
    long long elapsed_ = 0;
};

}  // namespace vantry::test
