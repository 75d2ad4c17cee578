#pragma once
// The whois client (TCP port 43: one query line out, the answer until the server closes): the
// manual look-up of the "Net Utilities" page and the automatic look-up of each new user.
//
// Bounds a server cannot get past: an answer is cut at kMaxWhoisReply bytes, and a look-up ends
// when the server sends nothing for the idle time or the whole look-up takes longer than its
// total time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Worker.h"

namespace vantry {

class Dispatcher;
class IMessageBox;
class INetToolSettings;
class ITcpConnector;
class LineList;
class NetLogs;
class TUser;

inline constexpr std::uint16_t kWhoisPort = 43;
inline constexpr std::size_t kMaxWhoisReply = 1 << 20;

// Public whois servers the options dialog offers: the address registries first, then registries
// of names. The settings' default (whois.iana.org) is the first.
const std::vector<std::string>& WhoisServerList();

// The query as one line: CR dropped, LF made a blank (a query cannot carry a second line), then
// CR LF.
std::string WhoisQueryLine(std::string_view query);
// A reply's lines, split at CR, LF and CR LF.
std::vector<std::string> SplitWhoisReply(std::string_view reply);

struct WhoisExchangeTimes {
    std::chrono::milliseconds readyWait{1000};  // before each read
    std::chrono::milliseconds read{6000};       // a read that gets nothing in this long ends it
    std::chrono::milliseconds total{60000};
};
// The automatic look-up's exchange over a connected socket: the query line, then the answer in
// pieces of at most 100 bytes (each up to its first zero byte) until a read gives nothing or
// fails, or until the text ends in CR CR (those two removed).
// stop() true ends it early with what has come.
std::string WhoisExchange(int fd, std::string_view query, const WhoisExchangeTimes& times = {},
                          const std::function<bool()>& stop = {});

struct WhoisWorkerEnv {
    Dispatcher& Dispatch;
    ITcpConnector& Connector;
    INetToolSettings& Settings;
    IMessageBox& Box;
    std::uint16_t Port = kWhoisPort;
    std::chrono::milliseconds ConnectTimeout{6000};
    WhoisExchangeTimes Times{};
};

inline constexpr const char* kWhoisServerDown1 = "Whois server ";
inline constexpr const char* kWhoisServerDown2 = " is not available, check address";

// The automatic look-up of one user's address. It reads the server setting on the main thread,
// and hands the lines over there too: the user's WhoisText first, then HasWhois.
class TWhoisThread final : public Worker {
  public:
    TWhoisThread(TUser& user, std::string ip, WhoisWorkerEnv env);

  private:
    struct State {
        TUser& user;
        std::string ip;
        WhoisWorkerEnv env;
    };
    explicit TWhoisThread(std::shared_ptr<State> state);
    static void Run(State& s, Worker& self);
    std::shared_ptr<State> state_;
};

struct WhoisLookupTimes {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds idle{30000};
    std::chrono::milliseconds total{120000};
};

inline constexpr const char* kWhoisUnableToConnect = "Error: Unable to connect with whois server.";
inline constexpr const char* kWhoisCouldNotConnect = "Could not connect to whois server. Code: ";

struct WhoisLookupEnv {
    Dispatcher& Dispatch;
    ITcpConnector& Connector;
    NetLogs& Logs;
    std::function<void()> ClearQuery;  // empties the query field
    std::uint16_t Port = kWhoisPort;
    WhoisLookupTimes Times{};
};

// The manual look-up. The connection runs on a worker of its own and its four events (connected,
// data arrived, disconnected, error) reach the main thread in their order.
class TWhoisLookup {
  public:
    explicit TWhoisLookup(WhoisLookupEnv env);
    ~TWhoisLookup();
    TWhoisLookup(const TWhoisLookup&) = delete;
    TWhoisLookup& operator=(const TWhoisLookup&) = delete;

    // "Execute": false when the query is empty (the focus goes to the field; nothing else).
    bool ExecuteClick(const std::string& query, const std::string& server);
    bool Connected() const { return connected_; }
    const std::string& LineBuffer() const { return buffer_; }

  private:
    struct Link;
    void OnConnect();
    void OnRead(const std::string& data);
    void OnDisconnect();
    void OnError(int code);
    void Display(const std::string& line);

    WhoisLookupEnv env_;
    std::shared_ptr<Link> link_;
    std::unique_ptr<Worker> worker_;
    std::string host_;
    std::string buffer_;
    bool connected_ = false;
};

}  // namespace vantry
