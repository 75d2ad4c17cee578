// libFuzzer target: whatever a computer's agent answers, the client side holds. The first byte
// says which part is tried:
// - the wire: the input is what the agent's socket delivers; every reply is read up to CR CR or
//   the end of the stream, never past what was sent, never holding a zero byte;
// - the ticks: the input, split at CR CR, is the agent's replies to one refresh tick and one
//   more over that computer; each tick ends (a diagnostic stop is an ending too).
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/Server.h"
#include "netinfo/ServerQuery.h"
#include "platform/AgentStream.h"
#include "support/FakeNetSource.h"
#include "support/TickHarness.h"

namespace {

using namespace vantry;

// Counts up to the listing limit are believed, so an agent that answers large counts everywhere
// keeps a tick asking for a long time. Past this many requests the agent here answers nothing
// more, as a connection that went away does, so the fuzzer looks for everything else.
constexpr int kRequestBudget = 20000;

class ScriptedAgent final : public TAgentStream {
  public:
    explicit ScriptedAgent(std::string_view replies) {
        for (std::size_t at = 0; at < replies.size();) {
            const std::size_t end = replies.find("\r\r", at);
            if (end == std::string_view::npos) {
                replies_.emplace_back(replies.substr(at));
                break;
            }
            replies_.emplace_back(replies.substr(at, end - at));
            at = end + 2;
        }
    }
    std::string Request(std::string_view command) override {
        fuzz::Check(command.size() <= kMaxAgentCommand);
        if (++requests_ > kRequestBudget)
            return {};
        return next_ < replies_.size() ? replies_[next_++] : std::string();
    }
    bool Reopen() override { return false; }

  private:
    std::vector<std::string> replies_;
    std::size_t next_ = 0;
    int requests_ = 0;
};

void Wire(std::string_view bytes) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    // Small inputs fit the socket's buffer whole: the agent has said all it will.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(pair[1], bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::shutdown(pair[1], SHUT_WR);
    TSocketAgentStream stream(pair[0],
                              AgentTimeouts{std::chrono::milliseconds(0), std::chrono::milliseconds(20)});
    std::size_t total = 0;
    for (int i = 0; i < 64; ++i) {
        const std::string reply = stream.Request("SharesInit");
        fuzz::Check(reply.find('\0') == std::string::npos);
        total += reply.size();
        fuzz::Check(total <= bytes.size());
        if (reply.empty())
            break;
    }
    ::close(pair[1]);
}

void Tick(std::string_view replies) {
    test::FakeNetSource local;
    test::TickHarness h(local);
    h.settings.LogIPC = true;
    ServerNodeT& computer = h.AddComputer("\\\\PEER", true);
    computer.Server->AgentStream = std::make_unique<ScriptedAgent>(replies);
    // A reply nobody expects ends in a diagnostic stop inside the tick, which shows its box.
    h.Tick();
    if (h.box.shown.empty())
        h.Tick();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view rest = fuzz::Bytes(data + 1, size - 1);
    if (data[0] & 1)
        Wire(rest);
    else
        Tick(rest);
    return 0;
}
