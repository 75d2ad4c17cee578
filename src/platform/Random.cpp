#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>

namespace vantry {

bool SystemRandomBytes(unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    // Bounded: a source that keeps failing is reported rather than retried for ever.
    for (int attempt = 0; done < size && attempt < 100; ++attempt) {
        const ssize_t n = getrandom(buffer + done, size - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return done == size;
}

}  // namespace vantry
