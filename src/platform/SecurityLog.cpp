#include "platform/SecurityLog.h"

#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

namespace vantry {

namespace {

bool ValidFieldName(const std::string& name) {
    // The journal's limit on a field name is 64 bytes.
    if (name.empty() || name.size() > 64 || name[0] == '_' || (name[0] >= '0' && name[0] <= '9'))
        return false;
    for (char c : name) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    // These are set here, once.
    return name != "MESSAGE" && name != "MESSAGE_ID" && name != "PRIORITY" && name != "SYSLOG_IDENTIFIER";
}

std::string Cut(const std::string& value) {
    return value.size() <= kMaxSecurityValue ? value : value.substr(0, kMaxSecurityValue);
}

}  // namespace

const char* SecurityMessageId(SecurityEvent kind) {
    switch (kind) {
        case SecurityEvent::NewConnection:
            return "30b3cdf514534976926309809ee11605";
        case SecurityEvent::Disconnection:
            return "3c14f932fb2d49f8b407f72675379cf6";
        case SecurityEvent::FailedDisconnection:
            return "6c338a702b794f3982c9ddbd24c76ebd";
        case SecurityEvent::AgentRefusal:
            return "24a00c626e3b412b9773ed302bd719b0";
    }
    return "";
}

std::vector<std::string> SecurityJournalEntries(SecurityEvent kind, const std::string& text,
                                                const SecurityFields& fields, const std::string& identifier) {
    // A failed disconnection and a refusal are warnings; the rest is what the program is for.
    const int priority = kind == SecurityEvent::FailedDisconnection || kind == SecurityEvent::AgentRefusal
                             ? LOG_WARNING
                             : LOG_NOTICE;
    std::vector<std::string> entries{
        "MESSAGE=" + Cut(text), std::string("MESSAGE_ID=") + SecurityMessageId(kind),
        "PRIORITY=" + std::to_string(priority), "SYSLOG_IDENTIFIER=" + identifier};
    std::size_t kept = 0;
    for (const auto& [name, value] : fields) {
        if (kept == kMaxSecurityFields)
            break;
        if (!ValidFieldName(name))
            continue;
        entries.push_back(name + "=" + Cut(value));
        ++kept;
    }
    return entries;
}

void JournalSecurityLog::Event(SecurityEvent kind, const std::string& text, const SecurityFields& fields) {
    // sendv: values go as they are (a client's name may hold '%' or a new line), never as a format.
    const std::vector<std::string> entries = SecurityJournalEntries(kind, text, fields, identifier_);
    std::vector<iovec> parts;
    parts.reserve(entries.size());
    for (const std::string& entry : entries)
        parts.push_back(iovec{const_cast<char*>(entry.data()), entry.size()});
    sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
}

}  // namespace vantry
