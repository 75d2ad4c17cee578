// libFuzzer target: whatever `smbstatus --json` prints, the parser answers Ok, NoState or Error
// without crashing, and what it reads gives client addresses and times without crashing either.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "platform/ClientAddress.h"
#include "platform/SmbStatusJson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantry;
    const SmbStatusParse parsed = ParseSmbStatusJson(fuzz::Bytes(data, size));
    if (parsed.result != SmbStatusParse::Result::Ok) {
        fuzz::Check(parsed.result == SmbStatusParse::Result::NoState || !parsed.error.empty());
        return 0;
    }
    for (const SmbSession& s : parsed.snapshot.sessions) {
        const std::string address = AddressFromSambaHostname(s.hostname);
        fuzz::Check(address.size() <= s.hostname.size());
        (void)AddressInSnapshot(parsed.snapshot, s.remoteMachine);
    }
    for (const SmbTcon& t : parsed.snapshot.tcons)
        (void)ParseIsoTimeUs(t.connectedAt);
    for (const SmbOpen& o : parsed.snapshot.opens)
        (void)ParseIsoTimeUs(o.openedAt);
    return 0;
}
