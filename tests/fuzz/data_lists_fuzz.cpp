// libFuzzer target: whatever lies in "KickList.dat", "ProgramList.dat" or "IPFilterList.dat"
// (the first byte says which), loading stays within the lists' bounds, and a list that loaded
// comes back the same after a save and a second load. The IP filter's matcher is tried on an
// address taken from the input too.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "policy/IPFilter.h"
#include "policy/KickList.h"
#include "policy/ProgramTrigger.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vantry::fuzz::Check;
    FuzzedDataProvider in(data, size);
    const int which = in.ConsumeIntegralInRange(0, 2);
    const std::string address = in.ConsumeRandomLengthString(40);
    const std::string file = vantry::fuzz::InScratch("list.dat");
    const std::string again = vantry::fuzz::InScratch("list-again.dat");
    vantry::fuzz::WriteWhole(file, in.ConsumeRemainingBytesAsString());

    if (which == 0) {
        vantry::TKickList list;
        list.Load(file);
        (void)list.IsInKickList(address);
        Check(list.Save(again));
        vantry::TKickList back;
        back.Load(again);
        Check(back.Entries == list.Entries);
    } else if (which == 1) {
        vantry::TProgramList list;
        list.Load(file);
        (void)list.Contains(address);
        Check(list.Save(again));
        vantry::TProgramList back;
        back.Load(again);
        Check(back.Paths == list.Paths);
    } else {
        vantry::TIPFilterList list;
        list.Load(file);
        (void)list.MatchesIPFilter(address);
        (void)vantry::ValidateIPFilterEntry(address);
        Check(list.Save(again));
        vantry::TIPFilterList back;
        back.Load(again);
        Check(back.Patterns == list.Patterns);
    }
    return 0;
}
