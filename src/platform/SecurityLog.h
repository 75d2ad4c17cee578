#pragma once
// Events that whoever looks after the computer audits: a client connecting, a client disconnected
// (or a disconnection that failed), a peer the agent refused. Each goes to systemd's journal with
// fields a query can select on (MESSAGE_ID, CLIENT, SHARE, RULE, ...).
#include <string>
#include <utility>
#include <vector>

namespace vantry {

enum class SecurityEvent { NewConnection, Disconnection, FailedDisconnection, AgentRefusal };

// A field's name: upper-case letters, digits and '_', not starting with '_' (the journal's own).
using SecurityFields = std::vector<std::pair<std::string, std::string>>;

class ISecurityLog {
  public:
    virtual ~ISecurityLog() = default;
    // text: the human-readable line (MESSAGE).
    virtual void Event(SecurityEvent kind, const std::string& text, const SecurityFields& fields) = 0;
};

// The journal's MESSAGE_ID of each kind (32 hex digits, fixed for good: queries name them).
const char* SecurityMessageId(SecurityEvent kind);

// The "NAME=value" entries of one journal record: MESSAGE, MESSAGE_ID, PRIORITY,
// SYSLOG_IDENTIFIER, then the fields. A name that is not a valid field name is dropped, a value
// is cut at kMaxSecurityValue bytes, and at most kMaxSecurityFields fields are kept.
inline constexpr std::size_t kMaxSecurityValue = 1024;
inline constexpr std::size_t kMaxSecurityFields = 16;
std::vector<std::string> SecurityJournalEntries(SecurityEvent kind, const std::string& text,
                                                const SecurityFields& fields, const std::string& identifier);

// sd-journal. Where no journal runs the record is lost (the caller logs the line elsewhere too).
class JournalSecurityLog final : public ISecurityLog {
  public:
    explicit JournalSecurityLog(std::string identifier) : identifier_(std::move(identifier)) {}
    void Event(SecurityEvent kind, const std::string& text, const SecurityFields& fields) override;

  private:
    std::string identifier_;
};

}  // namespace vantry
