/*
 * Sends ICMP echo requests over Linux ping or raw sockets and pairs the answers with them.
 * LinuxEchoService finds out which kind it may open, and each handle it makes owns one socket.
 * SendEcho notes a sent request in pending_; WaitReply polls and drains the socket, Match moves an
 * answered request from pending_ to ready_, and Hand gives the front of ready_ to the caller.
 * Routers' errors come through the error queue of a ping socket, but among the ordinary messages
 * of a raw one. A handle has no lock, so its calls must not overlap.
 */
#include "platform/IcmpEcho.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

namespace vantry {

namespace {

constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kDestUnreachable = 3;
constexpr std::uint8_t kTimeExceeded = 11;
constexpr std::size_t kIcmpHead = 8;
// Requests remembered per handle; the oldest is forgotten beyond this (its late reply is dropped).
constexpr std::size_t kMaxPending = 1024;
// Messages taken off the socket per wake-up: a flood of foreign ICMP cannot hold the caller.
constexpr int kMaxDrain = 64;

std::string ErrorText(int error) {
    return std::strerror(error);
}

int OpenSocket(EchoMethod method) {
    const int type = method == EchoMethod::PingSocket ? SOCK_DGRAM : SOCK_RAW;
    return ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
}

// The Internet checksum over big-endian 16-bit words; an odd last byte counts as the high half of
// a word. The loop folds carries back in. For the bytes 08 00 00 00 00 01 00 01 the sum is 0x0802
// and the result 0xF7FD.
std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (size % 2 != 0)
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::uint16_t Read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// Codes 0 to 3 have statuses of their own; others, such as 4 (fragmentation needed), become the
// general failure.
std::uint32_t UnreachableStatus(std::uint8_t code) {
    switch (code) {
        case 0:
            return kIpDestNetUnreachable;
        case 1:
            return kIpDestHostUnreachable;
        case 2:
            return kIpDestProtUnreachable;
        case 3:
            return kIpDestPortUnreachable;
        default:
            return kIpGeneralFailure;
    }
}

// Raw handles choose their own echo identifier: different for each handle of this process.
std::uint16_t NextRawIdent() {
    // 7919 is odd, so its multiples modulo 65536 repeat only after 65536 handles; the process id
    // merely shifts where the sequence starts.
    static std::atomic<std::uint16_t> counter{0};
    return static_cast<std::uint16_t>(static_cast<unsigned>(::getpid()) * 31u + counter.fetch_add(1) * 7919u);
}

class SocketEchoHandle final : public IEchoHandle {
  public:
    SocketEchoHandle(int fd, EchoMethod method) : fd_(fd), raw_(method == EchoMethod::RawSocket) {
        const int on = 1;
        if (raw_) {
            ident_ = NextRawIdent();
            // Everyone's ICMP reaches a raw socket: only the three kinds that can answer a probe.
            icmp_filter filter{};
            // A set bit blocks that ICMP type, hence the complement: types 0, 3 and 11 give 0x809,
            // and the filter is 0xFFFFF7F6.
            filter.data = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_TIME_EXCEEDED));
            ::setsockopt(fd_, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
        } else {
            // Routers' answers to a ping socket arrive only on its error queue.
            ::setsockopt(fd_, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
            // Port 0 lets the kernel choose; on a ping socket the port is the echo identifier.
            sockaddr_in me{};
            me.sin_family = AF_INET;
            // Unbound, the first send binds it all the same.
            (void)::bind(fd_, reinterpret_cast<sockaddr*>(&me), sizeof me);
        }
    }
    ~SocketEchoHandle() override { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    SocketEchoHandle(const SocketEchoHandle&) = delete;
    SocketEchoHandle& operator=(const SocketEchoHandle&) = delete;

    EchoClock::time_point Now() override { return EchoClock::now(); }

    std::optional<std::uint16_t> SendEcho(IpAddr destination, std::span<const std::uint8_t> data,
                                          const IpOptionInformation& options) override {
        // Used up even when the send fails; after 65535 it wraps to 0.
        const std::uint16_t seq = nextSeq_++;
        std::vector<std::uint8_t>& packet = packet_;
        // Zeroes the whole packet, because the checksum bytes must be 0 while the sum is taken.
        // The sum comes last, once identifier, number and data are in place; for a ping socket the
        // kernel fills it in.
        packet.assign(kIcmpHead + data.size(), 0);
        packet[0] = kEchoRequest;
        packet[4] = static_cast<std::uint8_t>(ident_ >> 8);  // a ping socket puts its own there
        packet[5] = static_cast<std::uint8_t>(ident_);
        packet[6] = static_cast<std::uint8_t>(seq >> 8);
        packet[7] = static_cast<std::uint8_t>(seq);
        std::copy(data.begin(), data.end(), packet.begin() + kIcmpHead);
        if (raw_) {
            const std::uint16_t sum = Checksum(packet.data(), packet.size());
            packet[2] = static_cast<std::uint8_t>(sum >> 8);
            packet[3] = static_cast<std::uint8_t>(sum);
        }
        // The options are set only when they differ from the last ones. ttl_ starts at -1, so the
        // first send sets it. Linux refuses a time-to-live of 0, so a request with the default
        // IpOptionInformation is not sent. ttl_ changes only after success, so a refused value is
        // not taken as set.
        if (options.Ttl != ttl_) {
            const int ttl = options.Ttl;
            if (::setsockopt(fd_, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0)
                return std::nullopt;
            ttl_ = options.Ttl;
        }
        if (options.Tos != tos_) {
            const int tos = options.Tos;
            ::setsockopt(fd_, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
            tos_ = options.Tos;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = destination;
        // Every ICMP error also leaves a pending error on a ping socket, and the next send would
        // fail with it and put nothing on the wire: clear it first, and again if one came between.
        for (int attempt = 0; attempt < 4; ++attempt) {
            // (A raw socket not connected and without IP_RECVERR keeps no pending error.)
            if (!raw_)
                ClearPendingError();
            const ssize_t n = ::sendto(fd_, packet.data(), packet.size(), MSG_DONTWAIT,
                                       reinterpret_cast<const sockaddr*>(&to), sizeof to);
            if (n == static_cast<ssize_t>(packet.size())) {
                // Only requests that really left are remembered, and their round trip counts from
                // here.
                Remember(seq, destination);
                return seq;
            }
            if (n >= 0 || !Retryable(errno))
                return std::nullopt;
        }
        return std::nullopt;
    }

    std::optional<Answer> WaitReply(EchoClock::time_point deadline,
                                    std::span<std::uint8_t> replyBuffer) override {
        // At least 28 + 8 = 36 bytes; Hand relies on this when it subtracts the head from the
        // buffer size.
        if (replyBuffer.size() < kEchoReplyHead + kIcmpHead)
            return std::nullopt;
        for (;;) {
            // Checked before the deadline, so an answer already drained is handed over even when
            // the time is up. One drain can match several requests; later calls take the rest from
            // here without polling.
            if (!ready_.empty())
                return Hand(replyBuffer);
            const auto now = EchoClock::now();
            if (now >= deadline)
                return std::nullopt;
            // Rounded up: with 0.4 ms left, rounding down would give poll a time-out of 0 and the
            // loop would spin until the deadline. The cap below keeps the value within an int, and
            // a longer wait just goes round again.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            // POLLERR needs no asking: the error queue always wakes the poll.
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
            if (r < 0 && errno != EINTR)
                return std::nullopt;
            if (r > 0) {
                // poll reports an error as long as the error queue holds something, so it must be
                // emptied here or the next poll would return at once.
                if (!raw_)
                    DrainErrors();
                DrainReplies();
            }
        }
    }

  private:
    struct Pending {
        IpAddr destination = 0;
        EchoClock::time_point sent;
    };
    struct Received {
        std::uint16_t seq = 0;
        IcmpEchoReply reply;
        std::vector<std::uint8_t> data;
    };

    // Some of these, such as EHOSTUNREACH and ECONNREFUSED, can be left over from an earlier
    // request and say nothing about this one, so another try can succeed. An error not listed,
    // such as EMSGSIZE for too large a packet, ends SendEcho at once.
    static bool Retryable(int error) {
        switch (error) {
            case EHOSTUNREACH:
            case ENETUNREACH:
            case EACCES:
            case ECONNREFUSED:
            case EHOSTDOWN:
            case ENOPROTOOPT:
            case ENONET:
            case EINTR:
                return true;
            default:
                return false;
        }
    }

    void ClearPendingError() {
        // Reading SO_ERROR also resets it, so the value itself is not used.
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
    }

    void Remember(std::uint16_t seq, IpAddr destination) {
        // Unanswered requests are not removed by Match, so without this limit they would pile up.
        // The search is linear but runs only when the map is full.
        if (pending_.size() >= kMaxPending) {
            auto oldest =
                std::min_element(pending_.begin(), pending_.end(),
                                 [](const auto& a, const auto& b) { return a.second.sent < b.second.sent; });
            pending_.erase(oldest);
        }
        pending_[seq] = Pending{destination, EchoClock::now()};
    }

    // The reply to request seq, when it is one of ours still waiting.
    void Match(std::uint16_t seq, IpAddr destination, IpAddr from, std::uint32_t status,
               const std::uint8_t* data, std::size_t size) {
        auto it = pending_.find(seq);
        // The destination tells apart two requests that had the same number before and after a
        // wrap, when a late router error quotes the older one. Since a match erases the entry, a
        // second answer to the same request ends here.
        if (it == pending_.end() || it->second.destination != destination)
            return;
        // Measured when the message is read from the socket, and cut to whole milliseconds: 1.9 ms
        // becomes 1.
        const auto rtt =
            std::chrono::duration_cast<std::chrono::milliseconds>(EchoClock::now() - it->second.sent);
        pending_.erase(it);
        Received r;
        r.seq = seq;
        r.reply.Address = from;
        r.reply.Status = status;
        r.reply.RoundTripTime = static_cast<std::uint32_t>(std::max<long long>(0, rtt.count()));
        r.data.assign(data, data + size);
        ready_.push_back(std::move(r));
    }

    // Needs a non-empty ready_. Data that does not fit is cut: a 60-byte buffer has room for 32
    // bytes, so of 56 echoed bytes 32 are copied and DataSize is 32. The first 28 bytes of the
    // buffer are left untouched; the head travels in the Answer.
    Answer Hand(std::span<std::uint8_t> replyBuffer) {
        Received r = std::move(ready_.front());
        ready_.pop_front();
        const std::size_t room = replyBuffer.size() - kEchoReplyHead;
        const std::size_t size = std::min(room, r.data.size());
        std::copy_n(r.data.begin(), size, replyBuffer.begin() + kEchoReplyHead);
        r.reply.DataSize = static_cast<std::uint32_t>(size);
        return Answer{r.seq, r.reply};
    }

    // Ping socket: routers' time-exceeded and unreachable answers, each quoting our request.
    void DrainErrors() {
        for (int i = 0; i < kMaxDrain; ++i) {
            std::uint8_t buffer[1500];
            alignas(cmsghdr) std::uint8_t control[512];
            sockaddr_in name{};
            iovec iov{buffer, sizeof buffer};
            msghdr m{};
            m.msg_name = &name;
            m.msg_namelen = sizeof name;
            m.msg_iov = &iov;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            // The error queue gives back our own request from its ICMP header on, with its
            // destination in name and the error itself in the control data. That is why the type
            // expected below is a request, not a reply.
            const ssize_t n = ::recvmsg(fd_, &m, MSG_ERRQUEUE | MSG_DONTWAIT);
            if (n < 0)
                return;
            if (static_cast<std::size_t>(n) < kIcmpHead || buffer[0] != kEchoRequest)
                continue;
            for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
                if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR)
                    continue;
                sock_extended_err e{};
                std::memcpy(&e, CMSG_DATA(c), sizeof e);
                // Errors the kernel raised locally come through the same queue, but no router sent
                // them.
                if (e.ee_origin != SO_EE_ORIGIN_ICMP)
                    continue;
                // The address of the node that reported the error follows directly after the
                // structure.
                sockaddr_in offender{};
                std::memcpy(&offender, CMSG_DATA(c) + sizeof e, sizeof offender);
                std::uint32_t status = kIpGeneralFailure;
                if (e.ee_type == kTimeExceeded) {
                    status = kIpTtlExpiredTransit;
                } else if (e.ee_type == kDestUnreachable) {
                    status = UnreachableStatus(e.ee_code);
                }
                Match(Read16(buffer + 6), name.sin_addr.s_addr, offender.sin_addr.s_addr, status, nullptr, 0);
            }
        }
    }

    void DrainReplies() {
        for (int i = 0; i < kMaxDrain; ++i) {
            std::uint8_t buffer[1500];
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t got = ::recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (got < 0)
                return;
            const std::size_t n = static_cast<std::size_t>(got);
            if (!raw_) {
                // A ping socket hands over only its own echo replies, without the IP header.
                if (n >= kIcmpHead && buffer[0] == kEchoReply) {
                    // Its destination is whoever the request went to: the reply names the sender.
                    auto it = pending_.find(Read16(buffer + 6));
                    if (it != pending_.end())
                        Match(it->first, it->second.destination, from.sin_addr.s_addr, kIpSuccess,
                              buffer + kIcmpHead, n - kIcmpHead);
                }
                continue;
            }
            if (n < 20)
                continue;
            // A raw socket delivers the IPv4 header too. Its low four bits give the length in
            // 4-byte words: 0x45 means 5 * 4 = 20 bytes, 0x46 means 24 with options.
            const std::size_t ihl = static_cast<std::size_t>(buffer[0] & 0x0F) * 4;
            if (ihl < 20 || n < ihl + kIcmpHead)
                continue;
            const std::uint8_t* icmp = buffer + ihl;
            const std::size_t icmpSize = n - ihl;
            if (icmp[0] == kEchoReply) {
                // Replies to other programs and other handles arrive here as well; the identifier
                // picks out ours.
                if (Read16(icmp + 4) != ident_)
                    continue;
                auto it = pending_.find(Read16(icmp + 6));
                if (it != pending_.end())
                    Match(it->first, it->second.destination, from.sin_addr.s_addr, kIpSuccess,
                          icmp + kIcmpHead, icmpSize - kIcmpHead);
                continue;
            }
            if (icmp[0] != kTimeExceeded && icmp[0] != kDestUnreachable)
                continue;
            // The router quotes our request: its IP header, then at least 8 bytes of our ICMP.
            const std::uint8_t* inner = icmp + kIcmpHead;
            const std::size_t innerSize = icmpSize - kIcmpHead;
            if (innerSize < 20)
                continue;
            // The quoted header can carry options too, so its length is read in the same way.
            // Without options the shortest usable message is 20 + 8 + 20 + 8 = 56 bytes. Byte 9 is
            // the protocol.
            const std::size_t innerIhl = static_cast<std::size_t>(inner[0] & 0x0F) * 4;
            if (innerIhl < 20 || innerSize < innerIhl + kIcmpHead || inner[9] != IPPROTO_ICMP)
                continue;
            const std::uint8_t* quoted = inner + innerIhl;
            if (quoted[0] != kEchoRequest || Read16(quoted + 4) != ident_)
                continue;
            IpAddr innerDestination = 0;
            // Bytes 16 to 19 are the destination, already in network order like IpAddr, so nothing
            // is swapped.
            std::memcpy(&innerDestination, inner + 16, sizeof innerDestination);
            const std::uint32_t status =
                icmp[0] == kTimeExceeded ? kIpTtlExpiredTransit : UnreachableStatus(icmp[1]);
            Match(Read16(quoted + 6), innerDestination, from.sin_addr.s_addr, status, nullptr, 0);
        }
    }

    int fd_;
    bool raw_;
    int ttl_ = -1;  // as last set on the socket
    int tos_ = 0;
    std::vector<std::uint8_t> packet_;
    // Set for raw handles only; it stays 0 for a ping socket.
    std::uint16_t ident_ = 0;
    std::uint16_t nextSeq_ = 1;
    // Sent and not yet answered, by sequence number; at most kMaxPending entries.
    std::map<std::uint16_t, Pending> pending_;
    // Matched but not yet handed over, in the order they were read.
    std::deque<Received> ready_;
};

}  // namespace

LinuxEchoService::LinuxEchoService() {
    // A ping socket first: it needs no privilege and sees only its own replies.
    const int ping = OpenSocket(EchoMethod::PingSocket);
    // The socket is only a trial: it is closed again, and each handle opens its own.
    if (ping >= 0) {
        ::close(ping);
        method_ = EchoMethod::PingSocket;
        return;
    }
    // Saved at once, because the next socket call may overwrite errno.
    const int pingError = errno;
    const int raw = OpenSocket(EchoMethod::RawSocket);
    if (raw >= 0) {
        ::close(raw);
        method_ = EchoMethod::RawSocket;
        return;
    }
    const int rawError = errno;
    why_ = "No ICMP echo available: ping socket: " + ErrorText(pingError) +
           " (allow your group in the sysctl net.ipv4.ping_group_range, e.g. "
           "sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"); raw socket: " +
           ErrorText(rawError) + " (run as root or give the program CAP_NET_RAW)";
}

// Takes the method without trying it; if it is not permitted, that shows only as null from
// IcmpCreateFile.
LinuxEchoService::LinuxEchoService(EchoMethod method) : method_(method) {
    if (method_ == EchoMethod::None)
        why_ = "No ICMP echo available";
}

std::unique_ptr<IEchoHandle> LinuxEchoService::IcmpCreateFile() {
    if (method_ == EchoMethod::None)
        return nullptr;
    // Can fail even after a successful trial, for instance when the process has no descriptors
    // left. On success the handle owns fd and closes it.
    const int fd = OpenSocket(method_);
    if (fd < 0)
        return nullptr;
    return std::make_unique<SocketEchoHandle>(fd, method_);
}

}  // namespace vantry
