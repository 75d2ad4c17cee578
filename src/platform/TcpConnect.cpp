/*
 * Turns a host name and a port into a connected socket under one deadline. Connect resolves the
 * name and hands the addresses in turn to ConnectOne, which starts a non-blocking connect and
 * waits for it in short slices, asking stop() between them. A success, a cancel or an expired
 * deadline ends the search; other failures move on to the next address. The deadline is shared, so
 * an address that never replies can use up the time of those after it.
 */
#include "platform/TcpConnect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/HostAddress.h"

namespace vantry {

namespace {

// The longest single wait in poll, and so roughly how long a stop() request goes unnoticed while
// connecting.
constexpr std::chrono::milliseconds kSlice{100};

// -1 with error, or the connected socket.
int ConnectOne(const std::string& address, std::uint16_t port, std::chrono::steady_clock::time_point deadline,
               const std::function<bool()>& stop, int& error) {
    sockaddr_storage to{};
    socklen_t size = 0;
    int family = AF_INET;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        size = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        size = sizeof *v6;
    } else {
        error = EHOSTUNREACH;
        return -1;
    }
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    // On a non-blocking socket EINPROGRESS means the attempt is under way; its outcome is read
    // below.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), size) != 0 && errno != EINPROGRESS) {
        error = errno;
        ::close(fd);
        return -1;
    }
    for (;;) {
        if (stop && stop()) {
            error = ECANCELED;
            ::close(fd);
            return -1;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            error = ETIMEDOUT;
            ::close(fd);
            return -1;
        }
        // Rounded up: with 0.4 ms left poll waits 1 ms, where 0 would make the loop spin until the
        // deadline.
        const auto wait = std::min<std::chrono::milliseconds>(
            kSlice, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, static_cast<int>(wait.count()));
        if (r < 0 && errno != EINTR) {
            error = errno;
            ::close(fd);
            return -1;
        }
        // The slice ran out or a signal came: go round to ask stop() and the clock again.
        if (r <= 0)
            continue;
        // Writable means finished, not succeeded: a refused connect wakes poll too, and SO_ERROR
        // tells which it was.
        int result = 0;
        socklen_t resultSize = sizeof result;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &resultSize);
        if (result != 0) {
            error = result;
            ::close(fd);
            return -1;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
}

}  // namespace

int PosixTcpConnector::Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                               const std::function<bool()>& stop, int& error) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::vector<std::string> addresses = names_.AddressesOf(host, AF_UNSPEC, stop);
    if (stop && stop()) {
        error = ECANCELED;
        return -1;
    }
    // Stands when there are no addresses; ConnectOne overwrites it on failure only, so after a
    // success error means nothing.
    error = EHOSTUNREACH;
    for (const std::string& address : addresses) {
        const int fd = ConnectOne(address, port, deadline, stop, error);
        if (fd >= 0)
            return fd;
        if (error == ECANCELED || error == ETIMEDOUT)
            break;
    }
    return -1;
}

}  // namespace vantry
