/*
 * Checks a command before a stream exchanges it.
 */
#include "netinfo/AgentStream.h"

namespace vantry {

std::string StreamRequest(TAgentStream* stream, std::string_view command) {
    // A command of exactly 100 bytes still passes; 101 does not.
    if (stream == nullptr || command.size() > kMaxAgentCommand) return {};
    return stream->Request(command);
}

}  // namespace vantry
