#include "platform/SystemLog.h"

#include <syslog.h>
#include <systemd/sd-journal.h>

namespace vantry {

void JournalLog::Error(const std::string& text) {
    // "%s": the text may hold a path or a system message, never a format.
    sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%i", LOG_ERR, "SYSLOG_IDENTIFIER=vantry", nullptr);
}

}  // namespace vantry
