#pragma once
// The request channel to a computer's agent: one request block out, one reply text back.
#include <string>
#include <string_view>

namespace vantry {

class TAgentStream {
public:
    virtual ~TAgentStream() = default;
    // One whole exchange; an empty text when nothing came back.
    virtual std::string Request(std::string_view command) = 0;
    // Close and open the connection again. False when it cannot be opened.
    virtual bool Reopen() = 0;
};

// The longest command a request block can carry.
inline constexpr std::size_t kMaxAgentCommand = 100;

// The reply to a command over a stream; empty when there is no stream or the command does not
// fit the block (nothing is sent then).
std::string StreamRequest(TAgentStream* stream, std::string_view command);

}  // namespace vantry
