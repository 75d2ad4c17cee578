#pragma once
// A listening TCP socket whose callers are only noted: each connection is accepted on a thread of
// the listener's own, its peer's address read, and the connection closed at once without reading
// or writing anything; the main thread then hears of it through the dispatcher.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vantry {

class Dispatcher;

struct TcpPeer {
    std::string Address;  // dotted quad; "" when it could not be read
    std::string Error;    // why not, when it could not
};

class ITcpListener {
  public:
    virtual ~ITcpListener() = default;
    // Listens on every local IPv4 address at port; onAccept runs on the main thread for each
    // caller. A listener already listening stays as it is. False, with the reason in error,
    // when the port cannot be opened.
    virtual bool Listen(std::uint16_t port, std::function<void(const TcpPeer&)> onAccept,
                        std::string& error) = 0;
    // Stops listening; callers not yet handed over are dropped.
    virtual void Close() = 0;
    virtual bool Listening() const = 0;
};

class PosixTcpListener final : public ITcpListener {
  public:
    // Callers waiting for the main thread at most; more are closed unseen until it catches up.
    static constexpr int kMaxWaiting = 64;

    explicit PosixTcpListener(Dispatcher& dispatch);
    ~PosixTcpListener() override;
    PosixTcpListener(const PosixTcpListener&) = delete;
    PosixTcpListener& operator=(const PosixTcpListener&) = delete;

    bool Listen(std::uint16_t port, std::function<void(const TcpPeer&)> onAccept,
                std::string& error) override;
    void Close() override;
    bool Listening() const override;

  private:
    struct Run;
    Dispatcher& dispatch_;
    std::shared_ptr<Run> run_;
};

}  // namespace vantry
