#pragma once
// What the agent makes of a request: the command text of a 101-byte block, the command word and
// its arguments, and the answer from this computer's own source. One AgentSession per client
// connection: it holds that connection's result sets (shares, connections, files, sessions).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/NetSource.h"

namespace vantry {

class IClientAddressSource;
class IHostNameResolver;

enum class AgentCommand : std::uint8_t {
    Unknown,
    SharesInit,
    ShareName,
    SharePath,
    ShareRemark,
    ShareType,
    SharesExit,
    ConnectionsInit,
    ConnectionName,
    ConnectionUserName,
    ConnectionsExit,
    FilesInit,
    FilePath,
    FileUser,
    FileShare,
    FilesExit,
    SessionsInit,
    SessionId,
    SessionUser,
    SessionUserName,
    SessionsExit,
    KickUser,
    IPAddress,
};

struct AgentRequest {
    AgentCommand command = AgentCommand::Unknown;
    std::string argument;    // the text after the command word
    std::int32_t index = 0;  // for the getters: the argument as a number
};

// The command text of a request block: its bytes up to the first zero byte. None when the block
// holds no zero byte at all (the client never sends one: the block always ends with a zero).
std::optional<std::string> CommandOfBlock(std::string_view block);

// The command word is the longest known word the text starts with; its arguments follow it
// directly. A getter whose index is not a signed decimal number, an argument after a word that
// takes none, and every text no word begins are Unknown.
AgentRequest ParseAgentRequest(std::string_view text);
const char* AgentCommandWord(AgentCommand command);

// The reply text as it goes on the wire: without zero bytes, followed by CR CR.
std::string FrameAgentReply(std::string_view text);

class AgentSession {
  public:
    // The source answers for this computer; addresses and names may be null ("Not known").
    AgentSession(INetSource& source, IClientAddressSource* addresses, IHostNameResolver* names);

    // The reply text (without its CR CR); "" for an unknown command.
    std::string Answer(std::string_view command);

  private:
    std::string Address(const std::string& client);

    INetSource& source_;
    IClientAddressSource* addresses_;
    IHostNameResolver* names_;
};

}  // namespace vantry
