/*
 * Sends echo requests with rising time-to-live over one handle and turns the answers into an
 * ordered list of hops. TTraceRoute::Execute runs the base Execute first, because that clears
 * done_, sizes the reply buffer and sets destination_. Its loop then fills a window of
 * time-to-lives, judges the front one, and waits for an answer or a deadline when nothing more can
 * be judged. That loop runs on the calling thread; the reverse look-ups get threads of their own
 * once it has ended.
 */
#include "guard/Icmp.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <thread>

#include "platform/HostAddress.h"
#include "platform/HostNameResolver.h"

namespace vantry {

namespace {

// Reverse look-ups of a trace's hops run side by side, at most this many at once: a silent name
// server then costs one look-up's time limit, not one per hop.
constexpr std::size_t kParallelLookups = 16;

}  // namespace

IpAddr ResolveAddress(const std::string& text, IHostAddressResolver* names,
                      const std::function<bool()>& stop) {
    if (text.empty())
        return kInvalidAddress;
    in_addr a{};
    // s_addr is in network byte order, and the address stays so: AddressToText reads its bytes in
    // memory order, and the trace compares it with reply addresses as it is.
    if (::inet_pton(AF_INET, text.c_str(), &a) == 1)
        return a.s_addr;
    if (names == nullptr)
        return kInvalidAddress;
    for (const std::string& address : names->AddressesOf(text, AF_INET, stop)) {
        if (::inet_pton(AF_INET, address.c_str(), &a) == 1)
            return a.s_addr;
    }
    return kInvalidAddress;
}

std::string AddressToText(IpAddr address) {
    const auto* b = reinterpret_cast<const unsigned char*>(&address);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

std::string AddressToHostName(IpAddr address, IHostNameResolver* names, const std::function<bool()>& stop) {
    const std::string text = AddressToText(address);
    if (names == nullptr)
        return text;
    // Calling an empty std::function throws, so a missing stop becomes one that says no.
    std::string name = names->HostNameOf(
        text, stop ? stop : [] { return false; });
    return name.empty() ? text : name;
}

TICMP::TICMP(IEchoService& service, IcmpNames names) : service_(service), names_(names) {}

TICMP::~TICMP() = default;

void TICMP::Execute() {
    done_ = false;
    replySize_ = static_cast<std::uint32_t>(Blocksize) + 44;
    destination_ = ResolveAddress(Hostname, names_.Addresses, Stop);
}

IEchoHandle& TICMP::Handle() {
    // A failed open leaves handle_ null, so the next run tries again; an open one is reused.
    if (!handle_) {
        handle_ = service_.IcmpCreateFile();
        if (!handle_) {
            const std::string why = service_.Unavailable();
            throw EICMPError(why.empty() ? "No ICMP echo handle could be opened" : why);
        }
    }
    return *handle_;
}

void TTraceRoute::Execute() {
    TICMP::Execute();
    HopList.clear();
    IEchoHandle& handle = Handle();

    const std::vector<std::uint8_t> request(Blocksize, kRequestByte);
    std::vector<std::uint8_t> reply(replySize_);

    enum class State { NotSent, Waiting, Answered, Failed };
    struct Probe {
        std::uint16_t request = 0;
        State state = State::NotSent;
        EchoClock::time_point deadline;
        IcmpEchoReply reply;
    };
    struct Hop {
        std::uint8_t ttl = 0;
        std::array<Probe, kProbesPerHop> probes;
        int evaluated = 0;  // probes looked at, in the order they were sent
        bool answered = false;
        EchoClock::time_point retryAt;  // when the retries go out unless the first settled it
    };
    // Has to be a deque: adding at the back and popping the front leave references to the other
    // hops valid, and waiting points into their probes.
    std::deque<Hop> window;  // front: time-to-live counter + 1
    std::map<std::uint16_t, Probe*> waiting;
    std::vector<IpAddr> hops;
    const auto wait = std::chrono::milliseconds(Timeout);

    const auto sendProbe = [&](Hop& hop, Probe& p) {
        // Set first, so that each early return below leaves a failed probe that the loop can step
        // over.
        p.state = State::Failed;
        // A host that could not be resolved is never sent to: its probes fail at once.
        if (destination_ == kInvalidAddress)
            return;
        IpOptionInformation options;
        options.Ttl = hop.ttl;
        const std::optional<std::uint16_t> number = handle.SendEcho(destination_, request, options);
        if (!number)
            return;
        p.request = *number;
        p.state = State::Waiting;
        p.deadline = handle.Now() + wait;
        waiting[p.request] = &p;
    };
    const auto sendRetries = [&](Hop& hop) {
        for (std::size_t i = 1; i < hop.probes.size(); ++i) {
            if (hop.probes[i].state == State::NotSent)
                sendProbe(hop, hop.probes[i]);
        }
    };
    // The first probe's answer settles its time-to-live: no retries are needed.
    const auto settled = [&](const Hop& hop) {
        // A success from an address other than the target does not settle it, so the retries still
        // go out.
        const Probe& p = hop.probes[0];
        return p.state == State::Answered &&
               (p.reply.Status == kIpTtlExpiredTransit ||
                (p.reply.Status == kIpSuccess && p.reply.Address == destination_));
    };
    const auto record = [&](std::uint8_t counter, const IcmpEchoReply& r) {
        hops.push_back(r.Address);
        if (OnRoute)
            OnRoute(*this, counter, r.Address, r.RoundTripTime);
    };
    // Waiting entries go before the hop does, or they would point at freed probes. An answer that
    // comes later finds no entry and is ignored.
    const auto drop = [&](Hop& hop) {
        for (Probe& p : hop.probes) {
            if (p.state == State::Waiting)
                waiting.erase(p.request);
        }
        window.pop_front();
    };

    // counter is the number of time-to-lives finished, next the one to send. Both are wider than a
    // byte: with TimeToLive at 255, next must reach 256 to end the filling, where a byte would
    // wrap to 0.
    unsigned counter = 0;
    unsigned next = 1;
    int silent = 0;
    while (counter < TimeToLive && !done_) {
        // next - (counter + 1) is the window's size. At the start 1 to 8 are sent, and at next = 9
        // the difference is 8, which stops it until a hop is dropped.
        while (next <= TimeToLive && next - (counter + 1) < static_cast<unsigned>(kWindow)) {
            Hop& added = window.emplace_back();
            added.ttl = static_cast<std::uint8_t>(next++);
            sendProbe(added, added.probes[0]);
            added.retryAt = handle.Now() + kRetryDelay;
        }
        // Retries of a time-to-live whose first probe failed, or did not settle it, or is late.
        const auto now = handle.Now();
        for (Hop& h : window) {
            const Probe& first = h.probes[0];
            if (h.probes[1].state == State::NotSent && !settled(h) &&
                (first.state != State::Waiting || now >= h.retryAt))
                sendRetries(h);
        }
        // Not empty here: counter is below TimeToLive, so the fill above has left at least one
        // hop.
        Hop& hop = window.front();
        bool advanced = false;
        while (hop.evaluated < kProbesPerHop) {
            const Probe& p = hop.probes[static_cast<std::size_t>(hop.evaluated)];
            if (p.state == State::Waiting || p.state == State::NotSent)
                break;
            ++hop.evaluated;
            if (p.state == State::Failed)
                continue;
            if (p.reply.Status == kIpSuccess && p.reply.Address == destination_) {
                done_ = true;
                record(static_cast<std::uint8_t>(++counter), p.reply);
                advanced = true;
                break;
            }
            if (p.reply.Status == kIpSuccess) {
                // Somebody else answered for the host: noted, and the same time-to-live again.
                record(static_cast<std::uint8_t>(counter), p.reply);
                hop.answered = true;
                continue;
            }
            // Any other status falls through to the next probe like a failure, and the hop does
            // not count as answered for it.
            if (p.reply.Status == kIpTtlExpiredTransit) {
                record(static_cast<std::uint8_t>(++counter), p.reply);
                advanced = true;
                break;
            }
        }
        if (advanced) {
            silent = 0;
            // drop releases the hop that this reference names, so nothing may touch hop
            // afterwards.
            drop(hop);
            continue;
        }
        if (hop.evaluated == kProbesPerHop) {
            // Every retry of this time-to-live is used up.
            silent = hop.answered ? 0 : silent + 1;
            ++counter;
            drop(hop);
            if (silent >= kMaxSilentHops)
                break;
            continue;
        }
        if (hop.probes[static_cast<std::size_t>(hop.evaluated)].state == State::NotSent) {
            sendRetries(hop);
            continue;
        }
        // Asked once nothing can be judged without waiting. The hops found so far still reach
        // HopList.
        if (Stopping())
            break;
        // Wait for the probe looked at next, or until retries are due; answers to later probes
        // are kept meanwhile.
        auto until = hop.probes[static_cast<std::size_t>(hop.evaluated)].deadline;
        for (const Hop& h : window) {
            if (h.probes[1].state == State::NotSent && !settled(h))
                until = std::min(until, h.retryAt);
        }
        // Waits are cut into slices of 100 ms, or a stop could go unnoticed for up to a whole
        // Timeout.
        if (Stop)
            until = std::min(until, handle.Now() + std::chrono::milliseconds(100));
        const std::optional<IEchoHandle::Answer> answer = handle.WaitReply(until, reply);
        if (answer) {
            auto it = waiting.find(answer->Request);
            if (it != waiting.end()) {
                it->second->state = State::Answered;
                it->second->reply = answer->Reply;
                waiting.erase(it);
            }
        }
        const auto after = handle.Now();
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (it->second->deadline <= after) {
                it->second->state = State::Failed;
                it = waiting.erase(it);
            } else {
                ++it;
            }
        }
    }

    if (!ResolveHostname) {
        for (IpAddr a : hops)
            HopList.push_back(AddressToText(a));
        return;
    }
    std::vector<IpAddr> unique;
    for (IpAddr a : hops) {
        if (std::find(unique.begin(), unique.end(), a) == unique.end())
            unique.push_back(a);
    }
    // Sized before the threads start: each writes its own element, so no lock is needed and the
    // vector must not grow meanwhile. The resolver and Stop are called from several threads at
    // once.
    std::vector<std::string> names(unique.size());
    // 40 addresses run as 16, 16 and 8; a batch starts when the one before has been joined.
    for (std::size_t first = 0; first < unique.size(); first += kParallelLookups) {
        std::vector<std::thread> lookups;
        const std::size_t last = std::min(unique.size(), first + kParallelLookups);
        for (std::size_t i = first; i < last; ++i)
            lookups.emplace_back([&, i] { names[i] = AddressToHostName(unique[i], names_.Names, Stop); });
        for (std::thread& t : lookups)
            t.join();
    }
    // hops may name one address several times, and HopList keeps each entry; the search cannot
    // miss, as unique was built from hops.
    for (IpAddr a : hops)
        HopList.push_back(
            names[static_cast<std::size_t>(std::find(unique.begin(), unique.end(), a) - unique.begin())]);
}

}  // namespace vantry
