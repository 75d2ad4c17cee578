// libFuzzer target: whatever `testparm -s -v` prints, the listing parser answers without crashing,
// and a listing it accepts holds no section named [global].
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "platform/TestParm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = vantry::fuzz::Bytes(data, size);
    const vantry::TestParmListing listing = vantry::ParseTestParm(text);
    if (listing.ok) {
        for (const vantry::ShareDefinition& share : listing.shares)
            vantry::fuzz::Check(!vantry::SameNameNoCase(share.name, "global"));
    }
    return 0;
}
