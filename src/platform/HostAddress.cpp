/*
 * Turns a host name into numeric address strings through c-ares. AddressesOf answers empty,
 * overlong and already numeric names itself; for others it starts ares_getaddrinfo within
 * RunAresLookup. The callback OnAddresses fills a LookupResult on the caller's stack, whose done
 * flag RunAresLookup is given too.
 */
#include "platform/HostAddress.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

#include "platform/AresLookup.h"

namespace vantry {

namespace {

struct LookupResult {
    bool done = false;
    std::vector<std::string> addresses;
};

// Sets done first, so a failed look-up counts as finished too. The callback owns info and frees it
// on both ways out.
void OnAddresses(void* arg, int status, int, ares_addrinfo* info) {
    auto* result = static_cast<LookupResult*>(arg);
    result->done = true;
    if (status != ARES_SUCCESS || info == nullptr) {
        if (info != nullptr)
            ares_freeaddrinfo(info);
        return;
    }
    for (ares_addrinfo_node* n = info->nodes; n != nullptr; n = n->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        if (n->ai_family == AF_INET && n->ai_addr != nullptr) {
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(n->ai_addr)->sin_addr, text, sizeof text);
        } else if (n->ai_family == AF_INET6 && n->ai_addr != nullptr) {
            ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(n->ai_addr)->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        const std::string address(text);
        // Keeps the first of equal addresses, so the look-up's order stays.
        if (std::find(result->addresses.begin(), result->addresses.end(), address) == result->addresses.end())
            result->addresses.push_back(address);
    }
    ares_freeaddrinfo(info);
}

// The family matters: "::1" asked for with AF_INET is not numeric here and goes on to the look-up.
bool IsNumeric(const std::string& name, int family) {
    unsigned char buffer[sizeof(in6_addr)];
    if ((family == AF_INET || family == AF_UNSPEC) && ::inet_pton(AF_INET, name.c_str(), buffer) == 1)
        return true;
    return (family == AF_INET6 || family == AF_UNSPEC) && ::inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

}  // namespace

AresHostAddressResolver::AresHostAddressResolver(NameLookupOptions options) : options_(std::move(options)) {}

std::vector<std::string> AresHostAddressResolver::AddressesOf(const std::string& name, int family,
                                                              const std::function<bool()>& stop) {
    // 253 characters is the longest DNS name in text form. An embedded NUL would cut c_str() short
    // and a different name would be looked up.
    if (name.empty() || name.size() > 253 || name.find('\0') != std::string::npos)
        return {};
    if (IsNumeric(name, family))
        return {name};
    LookupResult result;
    ares_addrinfo_hints hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    RunAresLookup(
        {options_.timeout, options_.servers, options_.lookups},
        [&](ares_channel channel) {
            ares_getaddrinfo(channel, name.c_str(), nullptr, &hints, OnAddresses, &result);
        },
        result.done, stop);
    return result.addresses;
}

}  // namespace vantry
