#include "platform/Clock.h"

#include <chrono>
#include <ctime>

namespace vantry {

TimeStamp SystemClock::Now() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&secs, &local);
    // Shift UTC seconds by the local offset so the day fraction is the local time of day.
    const double micros =
        static_cast<double>(duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000);
    const double localSecs = static_cast<double>(secs) + static_cast<double>(local.tm_gmtoff) + micros / 1e6;
    constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 in days since 1899-12-30
    return kUnixEpochDays + localSecs / 86400.0;
}

}  // namespace vantry
