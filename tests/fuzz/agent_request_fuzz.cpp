// libFuzzer target: whatever bytes a peer sends, the agent's block reading, command parsing and
// answering stay within their buffers and give a reply that frames cleanly. The input is cut
// into 101-byte blocks, answered in turn by one session over a scriptable source.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/AgentRequest.h"
#include "platform/AgentStream.h"
#include "support/FakeNetSource.h"

namespace {

vantry::test::FakeNetSource& Source() {
    static vantry::test::FakeNetSource* source = [] {
        auto* s = new vantry::test::FakeNetSource();
        s->AddShare("docs", "/srv/docs");
        s->AddShare("lp", "/var/spool", 1);
        s->Connect("docs", "10.0.0.2", "alice");
        s->OpenFile("/srv/docs/a.txt", "alice", "docs");
        s->Local().sessions = {{0, "10.0.0.2", "alice"}};
        return s;
    }();
    return *source;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantry::test::FakeNetSource& source = Source();
    source.calls.clear();
    source.kicks.clear();
    vantry::AgentSession session(source, nullptr, nullptr);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = 0; at < bytes.size(); at += vantry::kAgentBlockSize) {
        const std::string_view block = bytes.substr(at, vantry::kAgentBlockSize);
        const auto command = vantry::CommandOfBlock(block);
        if (!command)
            break;  // the agent ends such a connection
        if (command->size() > vantry::kMaxAgentCommand && block.size() == vantry::kAgentBlockSize)
            std::abort();
        (void)vantry::ParseAgentRequest(*command);
        const std::string wire = vantry::FrameAgentReply(session.Answer(*command));
        if (wire.size() < 2 || wire.find('\0') != std::string::npos)
            std::abort();
    }
    return 0;
}
