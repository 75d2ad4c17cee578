#include "platform/SocketIo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vantry {

int WaitForSocket(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Rounded up: a wait that ends before its deadline would be taken for one that reached it.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 1 << 30)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r > 0 && (p.revents & POLLNVAL))
            return -1;
        return r;
    }
}

EndPipe::EndPipe() {
    if (::pipe2(fd_, O_CLOEXEC | O_NONBLOCK) != 0)
        fd_[0] = fd_[1] = -1;
}

EndPipe::~EndPipe() {
    for (int fd : fd_) {
        if (fd >= 0)
            ::close(fd);
    }
}

void EndPipe::Signal() {
    const char byte = 1;
    if (fd_[1] >= 0) [[maybe_unused]]
        const ssize_t n = ::write(fd_[1], &byte, 1);
}

bool SendWithDeadline(int fd, const char* data, std::size_t size,
                      std::chrono::steady_clock::time_point deadline) {
    std::size_t done = 0;
    // Sent at once; the socket is waited for only when its buffer is full.
    while (done < size) {
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (WaitForSocket(fd, POLLOUT, deadline) <= 0)
            return false;
    }
    return true;
}

}  // namespace vantry
