#pragma once
// Bounded waits on a socket: every send of the agent and of its clients goes through here, so
// that a peer that stops reading costs one deadline and nothing more.
#include <chrono>
#include <cstddef>

namespace vantry {

// Waits for `events` on fd until the deadline: > 0 ready (or hung up / in error: the next call
// says which), 0 at the deadline, < 0 when fd cannot be polled.
int WaitForSocket(int fd, short events, std::chrono::steady_clock::time_point deadline);

// A pipe that becomes readable once Signal() is called and stays so: waits that watch its read
// end (agent exchanges) give up from then on.
class EndPipe {
  public:
    EndPipe();
    ~EndPipe();
    EndPipe(const EndPipe&) = delete;
    EndPipe& operator=(const EndPipe&) = delete;
    void Signal();
    int ReadEnd() const { return fd_[0]; }

  private:
    int fd_[2] = {-1, -1};
};

// All `size` bytes on a non-blocking or blocking socket before the deadline, or false (the
// socket is then unusable: part of the data may have gone).
bool SendWithDeadline(int fd, const char* data, std::size_t size,
                      std::chrono::steady_clock::time_point deadline);

}  // namespace vantry
