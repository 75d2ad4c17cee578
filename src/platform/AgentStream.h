#pragma once
// The request channel to a computer's agent: one 101-byte request block out, one reply text back
// (ended on the wire by CR CR). The same exchange serves the whois client over its own socket.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vantry {

class TAgentStream {
  public:
    TAgentStream() = default;
    virtual ~TAgentStream() = default;
    TAgentStream(const TAgentStream&) = delete;
    TAgentStream& operator=(const TAgentStream&) = delete;

    // One whole exchange; an empty text when nothing came back.
    virtual std::string Request(std::string_view command) = 0;
    // Close and open the connection again. False when it cannot be opened.
    virtual bool Reopen() = 0;
    // Told by the reader of a reply it cannot accept; a stream over a connection drops it.
    virtual void Distrust(const std::string& /*why*/) {}
    // Why the last Reopen failed, in words the user can act on ("" when it did not fail).
    virtual std::string OpenFailure() const { return {}; }

    // Set by whoever opens the stream, on the main thread, which from then on is the only thread
    // that runs it: StreamRequest runs it once after each exchange made there. It only lets
    // pending events run: a refresh tick or disconnection pass that comes due while one is
    // running is dropped by that code's own re-entrancy guard, never started from here. An
    // empty function removes it.
    void SetPendingEventsHook(std::function<void()> processPendingEvents);
    // Runs the hook when called on the thread that set it.
    void ProcessPendingEventsOnce();

  private:
    std::mutex hookMutex_;
    std::function<void()> hook_;
    std::thread::id hookThread_;
};

// The longest command a request block can carry; the block is it, zero bytes, 101 bytes in all.
inline constexpr std::size_t kMaxAgentCommand = 100;
inline constexpr std::size_t kAgentBlockSize = kMaxAgentCommand + 1;
// Replies are read in pieces of at most this much.
inline constexpr std::size_t kAgentReadPiece = 100;

// The reply to a command over a stream; empty when there is no stream or the command does not
// fit the block (nothing is sent then), and when the exchange failed. On the main thread the
// stream's pending-events hook then runs once.
std::string StreamRequest(TAgentStream* stream, std::string_view command);

// The longest reply taken: far beyond any name, path or address, far below what would hurt.
inline constexpr std::size_t kMaxAgentReply = 16 * 1024;

// The wire's waits. Tests shorten them; the program keeps the defaults.
struct AgentTimeouts {
    std::chrono::milliseconds readyWait{1000};  // before each read; its outcome is not looked at
    std::chrono::milliseconds io{6000};         // the most a read or a write waits
    // The most one whole exchange takes, however the reply trickles in.
    std::chrono::milliseconds total{15000};
    // A connection the agent closed while it was idle this long is opened again before a request
    // (the agent ends idle connections); one closed sooner is a failure like any other.
    std::chrono::milliseconds idleReopen{2000};
};

// The exchange over a connected socket (any stream socket: TCP, Unix, a socketpair in tests).
// One exchange at a time: the lock is held from the block's write to the reply's end, because
// the address workers use the same stream from their own threads.
//
// The agent is untrusted: an exchange fails when the block cannot be written in time, when no
// reply ends with CR CR within a read's wait (silence, a closed connection, a reply without its
// end), when the whole reply takes longer than `total` or grows beyond kMaxAgentReply. A failed
// exchange closes the connection, so that a late reply can never be read as the answer to the
// next request, gives the empty reply and runs the offline handler; "Connect to server" opens
// the connection again (Reopen).
class TSocketAgentStream : public TAgentStream {
  public:
    // Adopts fd (may be -1: every request then fails); it is closed with the stream.
    explicit TSocketAgentStream(int fd = -1, AgentTimeouts timeouts = {});
    ~TSocketAgentStream() override;
    TSocketAgentStream(const TSocketAgentStream&) = delete;
    TSocketAgentStream& operator=(const TSocketAgentStream&) = delete;

    std::string Request(std::string_view command) override;
    // Closes the socket and opens a new one with OpenSocket().
    bool Reopen() override;

    // Runs after an exchange whose write or read failed, on the thread that made the request and
    // after the lock is released. Its owner marks off line every computer using this stream.
    void SetOfflineHandler(std::function<void()> handler);
    bool Connected() const;
    // Why the last exchange failed ("" when none has); for the log.
    std::string LastFailure() const;
    std::string OpenFailure() const override;
    // While fd is readable (the session is ending) an exchange gives up at once. -1: none.
    void SetEndFd(int fd);
    // The same for a second descriptor: whoever reads through this stream in the background
    // makes it readable when the run ends, a signal or not. -1: none.
    void SetStopFd(int fd);
    // An answer its reader cannot accept (a count beyond reason, a result no source gives):
    // the connection is closed as after a failed read, and the offline handler runs.
    void Distrust(const std::string& why) override;

  protected:
    // A newly connected socket, or -1 with errno saying why. The base cannot open one: it only
    // adopts.
    virtual int OpenSocket() { return -1; }
    // The words for a failed OpenSocket and its errno.
    virtual std::string DescribeOpenFailure(int error) const;
    const AgentTimeouts& Timeouts() const { return timeouts_; }

  private:
    // With the lock held: false when the 101 bytes could not all be written in time.
    bool WriteBlock(std::string_view command);
    // With the lock held: bytes read (0 on time-out), or -1 when reading failed or the agent
    // closed the connection.
    long ReadPiece(char* buffer, std::chrono::steady_clock::time_point deadline);
    // With the lock held: > 0 when the connection is readable, 0 at the deadline, < 0 when it
    // cannot be polled or the session is ending (*ending set).
    int WaitReadable(std::chrono::steady_clock::time_point deadline, bool* ending);
    // With the lock held: opens the connection again when the agent closed it while it was idle.
    void ReopenIfClosedWhileIdle();
    // With the lock held: closes the connection and says why.
    void Break(const std::string& why);

    mutable std::mutex mutex_;
    int fd_;
    AgentTimeouts timeouts_;
    std::function<void()> offline_;
    std::string lastFailure_;
    std::string openFailure_;
    std::chrono::steady_clock::time_point lastExchange_{};
    int endFd_ = -1;
    int stopFd_ = -1;
};

}  // namespace vantry
