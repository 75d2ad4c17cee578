/*
 * Finds the host name of a numeric IPv4 or IPv6 address through c-ares. HostNameOf parses the
 * text, then starts ares_gethostbyaddr within RunAresLookup, and the callback OnHost stores the
 * name and sets done in a LookupResult on the caller's stack.
 */
#include "platform/HostNameResolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>

#include "platform/AresLookup.h"

namespace vantry {

namespace {

struct LookupResult {
    bool done = false;
    std::string name;
};

void OnHost(void* arg, int status, int, hostent* host) {
    auto* result = static_cast<LookupResult*>(arg);
    result->done = true;
    // c-ares frees host after the callback, so the name is copied; on failure it stays empty.
    if (status == ARES_SUCCESS && host != nullptr && host->h_name != nullptr)
        result->name = host->h_name;
}

}  // namespace

AresHostNameResolver::AresHostNameResolver(ReverseLookupOptions options) : options_(std::move(options)) {}

std::string AresHostNameResolver::HostNameOf(const std::string& ip, const std::function<bool()>& stop) {
    in_addr v4{};
    in6_addr v6{};
    int family = AF_INET;
    const void* address = &v4;
    int length = sizeof v4;
    // IPv4 is tried first, then IPv6; other text gives "" without a look-up.
    if (::inet_pton(AF_INET, ip.c_str(), &v4) != 1) {
        if (::inet_pton(AF_INET6, ip.c_str(), &v6) != 1)
            return {};
        family = AF_INET6;
        address = &v6;
        length = sizeof v6;
    }
    LookupResult result;
    RunAresLookup(
        {options_.timeout, options_.servers, options_.lookups},
        [&](ares_channel channel) { ares_gethostbyaddr(channel, address, length, family, OnHost, &result); },
        result.done, stop);
    return result.name;
}

}  // namespace vantry
