// The cost of one access password check at the program's iteration count (PBKDF2-HMAC-SHA-256):
// the tray's check of a typed password, which is what the user waits for. Printed beside one
// SHA-256 digest of the same text measured in this run, as the reference.
//
//   build/bin/bench_password [--runs N]
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "policy/AccessPassword.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double MedianSeconds(int runs, F&& f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
    }
    const std::string password = "Correct Horse 9";
    const auto record = vantry::MakeAccessPasswordRecord(password);
    if (!record) {
        std::fprintf(stderr, "no record: the random source failed\n");
        return 1;
    }
    bool ok = true;
    const double check =
        MedianSeconds(runs, [&] { ok = vantry::CheckAccessPassword(*record, password) && ok; });
    const double change = MedianSeconds(std::max(1, runs / 2), [&] {
        ok = vantry::CheckOldPassword(*record, password) && ok;
        ok = vantry::NewPasswordValue(password).has_value() && ok;
    });
    unsigned char digest[32];
    unsigned int length = 0;
    const double sha = MedianSeconds(
        1001, [&] { EVP_Digest(password.data(), password.size(), digest, &length, EVP_sha256(), nullptr); });
    std::printf("iterations:                %d\n", vantry::kPasswordIterations);
    std::printf("tray check (median of %d): %.1f ms\n", runs, check * 1000);
    std::printf("password change:           %.1f ms (old check + new record, two digests)\n", change * 1000);
    std::printf("one SHA-256 of the text:   %.2f us; check / SHA-256 = %.0f\n", sha * 1e6, check / sha);
    std::printf("target: a check under about 1 s: %s\n", check < 1.0 ? "met" : "NOT met");
    if (!ok) {
        std::fprintf(stderr, "a check failed\n");
        return 1;
    }
    return 0;
}
