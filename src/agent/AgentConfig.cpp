/*
 * Turns settings text into an AgentConfig and matches a peer's address against the allow-list.
 * File lines and value-taking flags both end in Apply, so a setting has one range and one error
 * text wherever it comes from. Flags win through order alone: ParseAgentArguments loads the files
 * in a first pass and applies the flags over them in a second. Allow rules are gathered in a local
 * list and stored only once their whole source has parsed, while other settings are written at
 * once and stay written if a later one fails. CheckAgentConfig judges the combined result, so it
 * belongs after the parsing.
 */
#include "agent/AgentConfig.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vantry {

namespace {

// The result is false in every case, so a caller can report and leave in one statement; with a
// null why the text is dropped.
bool Fail(std::string* why, const std::string& text) {
    if (why != nullptr)
        *why = text;
    return false;
}

// Carriage return counts as a blank, so files with CRLF line ends read the same as those with LF.
// A text of blanks alone comes back empty.
std::string Trim(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return {};
    const std::size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// The whole text must be the number: from_chars skips no leading blanks and takes no plus sign,
// and "80x" fails because p stops before end. A number too large for int fails through ec. The
// caller's value is written only on success, so Apply can pass a config field directly.
bool ParseInt(const std::string& text, int low, int high, int& value) {
    int v = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || p != end || v < low || v > high)
        return false;
    value = v;
    return true;
}

// The words are matched in lower case only, and value keeps what it had when none of them fits.
bool ParseBool(const std::string& text, bool& value) {
    if (text == "yes" || text == "true" || text == "on" || text == "1") {
        value = true;
        return true;
    }
    if (text == "no" || text == "false" || text == "off" || text == "0") {
        value = false;
        return true;
    }
    return false;
}

// Allow-lists may list several entries on one line, separated by commas or blanks.
bool AddAllowList(const std::string& text, std::vector<AllowRule>& rules, std::string* why) {
    std::string spaced = text;
    for (char& c : spaced) {
        if (c == ',')
            c = ' ';
    }
    std::istringstream words(spaced);
    for (std::string word; words >> word;) {
        AllowRule rule;
        if (!ParseAllowRule(word, rule, why))
            return false;
        rules.push_back(rule);
    }
    return true;
}

// One setting, from the file or from a flag; the same keys and values for both.
bool Apply(const std::string& key, const std::string& value, AgentConfig& c, std::vector<AllowRule>& allow,
           std::string* why) {
    // Holds a number for the settings whose field is not a plain int, so that the range is checked
    // before the conversion to a rate or a duration.
    int n = 0;
    if (key == "listen") {
        // Being switched off is kept as an empty string, which is what CheckAgentConfig tests for;
        // socket below does the same.
        c.listenAddress = value == "none" ? std::string() : value;
    } else if (key == "port") {
        if (!ParseInt(value, 1, 65535, c.port))
            return Fail(why, "port must be 1 to 65535");
    } else if (key == "allow") {
        // The rules go to the caller's list, not to c.allow, so that several entries of one source
        // add up and then replace the earlier list as a whole.
        return AddAllowList(value, allow, why);
    } else if (key == "socket") {
        c.socketPath = value == "none" ? std::string() : value;
    } else if (key == "socket_group") {
        c.socketGroup = value;
    } else if (key == "smb_conf") {
        c.smbConf = value;
    } else if (key == "max_connections") {
        if (!ParseInt(value, 1, 4096, c.maxConnections))
            return Fail(why, "max_connections must be 1 to 4096");
    } else if (key == "max_per_peer") {
        if (!ParseInt(value, 1, 4096, c.maxPerPeer))
            return Fail(why, "max_per_peer must be 1 to 4096");
    } else if (key == "request_rate") {
        if (!ParseInt(value, 1, 1000000, n))
            return Fail(why, "request_rate must be 1 to 1000000 a second");
        c.requestRate = n;
    } else if (key == "first_request_timeout") {
        if (!ParseInt(value, 1, 600000, n))
            return Fail(why, "first_request_timeout must be 1 to 600000 ms");
        c.firstRequestTimeout = std::chrono::milliseconds(n);
    } else if (key == "snapshot_window") {
        // Zero is accepted here, unlike in the other durations, whose lowest value is 1.
        if (!ParseInt(value, 0, 60000, n))
            return Fail(why, "snapshot_window must be 0 to 60000 ms");
        c.snapshotWindow = std::chrono::milliseconds(n);
    } else if (key == "idle_timeout") {
        if (!ParseInt(value, 1, 86400, n))
            return Fail(why, "idle_timeout must be 1 to 86400 seconds");
        // This setting counts seconds while the other durations count milliseconds; the field
        // converts, so 900 is stored as 900000 ms.
        c.idleTimeout = std::chrono::seconds(n);
    } else if (key == "io_timeout") {
        if (!ParseInt(value, 1, 600000, n))
            return Fail(why, "io_timeout must be 1 to 600000 ms");
        c.ioTimeout = std::chrono::milliseconds(n);
    } else if (key == "lookup_timeout") {
        if (!ParseInt(value, 1, 60000, n))
            return Fail(why, "lookup_timeout must be 1 to 60000 ms");
        c.lookupTimeout = std::chrono::milliseconds(n);
    } else if (key == "history") {
        if (!ParseBool(value, c.history))
            return Fail(why, "history must be yes or no");
    } else if (key == "verbose") {
        if (!ParseBool(value, c.verbose))
            return Fail(why, "verbose must be yes or no");
    } else {
        return Fail(why, "unknown setting '" + key + "'");
    }
    return true;
}

}  // namespace

// The rule is built in a local copy and handed over at the end, so a failed parse leaves the
// caller's rule as it was.
bool ParseAllowRule(const std::string& text, AllowRule& rule, std::string* why) {
    std::string address = text;
    // Minus one marks that no prefix was given, which later becomes the full length of the family:
    // 32 or 128. It can't be mixed up with a given /0, which matches every address of its family.
    int prefix = -1;
    if (const std::size_t slash = text.find('/'); slash != std::string::npos) {
        address = text.substr(0, slash);
        if (!ParseInt(text.substr(slash + 1), 0, 128, prefix))
            return Fail(why, "bad prefix in '" + text + "'");
    }
    AllowRule r;
    // For IPv4 this fills the first four bytes in network order and the other twelve stay unused,
    // which is why the prefix must not pass 32.
    if (::inet_pton(AF_INET, address.c_str(), r.bytes) == 1) {
        r.family = AF_INET;
        if (prefix > 32)
            return Fail(why, "bad prefix in '" + text + "'");
        r.prefix = prefix < 0 ? 32 : prefix;
    } else if (::inet_pton(AF_INET6, address.c_str(), r.bytes) == 1) {
        r.family = AF_INET6;
        r.prefix = prefix < 0 ? 128 : prefix;
    } else {
        return Fail(why, "'" + text + "' is not an address (names are not looked up)");
    }
    rule = r;
    return true;
}

// The first matching rule decides; an empty list, or a family other than IPv4 and IPv6, gives
// false. The peer must point to a structure as large as its family implies, since it is cast to
// that type.
bool Allowed(const std::vector<AllowRule>& rules, const sockaddr* peer) {
    int family = 0;
    unsigned char bytes[16] = {};
    if (peer->sa_family == AF_INET) {
        family = AF_INET;
        std::memcpy(bytes, &reinterpret_cast<const sockaddr_in*>(peer)->sin_addr, 4);
    } else if (peer->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr;
        // The IPv4 address sits in the last four of the sixteen bytes, hence the offset of 12.
        // Without this step such a peer would be compared with the IPv6 rules and miss its IPv4
        // one.
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            family = AF_INET;
            std::memcpy(bytes, a.s6_addr + 12, 4);
        } else {
            family = AF_INET6;
            std::memcpy(bytes, a.s6_addr, 16);
        }
    } else {
        return false;
    }
    for (const AllowRule& r : rules) {
        if (r.family != family)
            continue;
        const int full = r.prefix / 8, rest = r.prefix % 8;
        if (std::memcmp(r.bytes, bytes, static_cast<std::size_t>(full)) != 0)
            continue;
        // The test also guards the index: for an IPv6 /128, full is 16, one past the end of the
        // array.
        if (rest != 0) {
            const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
            if ((r.bytes[full] & mask) != (bytes[full] & mask))
                continue;
        }
        return true;
    }
    return false;
}

// Lines take effect in order, so a repeated key keeps its last value, except allow, whose lines
// add up. After an error, config holds the settings of the lines before it.
bool LoadAgentConfigFile(const std::string& path, AgentConfig& config, std::string* why) {
    std::ifstream in(path);
    if (!in)
        return Fail(why, "cannot read " + path);
    std::vector<AllowRule> allow;
    bool anyAllow = false;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        // The comment sign works anywhere in a line, so no value can contain it. A line without
        // one is taken whole, as find then returns npos.
        const std::string text = Trim(line.substr(0, line.find('#')));
        if (text.empty())
            continue;
        // Only the first equals sign separates, so a value may contain others.
        const std::size_t eq = text.find('=');
        if (eq == std::string::npos)
            return Fail(why, path + ":" + std::to_string(number) + ": expected key = value");
        const std::string key = Trim(text.substr(0, eq));
        std::string problem;
        if (!Apply(key, Trim(text.substr(eq + 1)), config, allow, &problem)) {
            return Fail(why, path + ":" + std::to_string(number) + ": " + problem);
        }
        // Remembers that the key appeared, not that it gave rules: an allow line without entries
        // empties the list, while a file with no allow line leaves it as it was.
        anyAllow = anyAllow || key == "allow";
    }
    if (anyAllow)
        config.allow = allow;
    return true;
}

const char* AgentUsage() {
    return "usage: vantry-agent [--config FILE] [--socket PATH|none] [--socket-group GROUP]\n"
           "                    [--listen ADDRESS|none] [--port N] [--allow ADDRESS[/BITS]]...\n"
           "                    [--smb-conf FILE] [--max-connections N] [--max-per-peer N]\n"
           "                    [--request-rate N] [--first-request-timeout MS] [--idle-timeout SECONDS]\n"
           "                    [--io-timeout MS] [--lookup-timeout MS] [--snapshot-window MS] [--quiet]\n"
           "                    [--verbose]\n"
           "Answers Vantry's requests about this computer's Samba server on the Unix socket\n"
           "/run/vantry-agent/agent.sock, to root and the members of --socket-group only. TCP is off\n"
           "unless --listen names an address, and then answers the --allow list only (required);\n"
           "--allow replaces the file's allow-list. It logs connections, refusals and the clients it\n"
           "disconnects; --verbose logs every request too, --quiet leaves out the connections.\n";
}

bool ParseAgentArguments(int argc, const char* const* argv, AgentConfig& config, std::string* why,
                         bool* help) {
    if (help != nullptr)
        *help = false;
    // Stopping one short of the end ensures that argv[i + 1] is a real argument. A --config in
    // last place is passed over here and reported by the second pass. Several files are read in
    // their order, later ones over earlier ones.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--config") == 0 && !LoadAgentConfigFile(argv[i + 1], config, why))
            return false;
    }
    // Pairs a flag with the key Apply knows it by. Only flags that take a value belong in the
    // table; the switches and --config are handled before the lookup.
    struct Flag {
        const char* name;
        const char* key;
    };
    static constexpr Flag kFlags[] = {
        {"--listen", "listen"},
        {"--port", "port"},
        {"--allow", "allow"},
        {"--socket", "socket"},
        {"--socket-group", "socket_group"},
        {"--smb-conf", "smb_conf"},
        {"--max-connections", "max_connections"},
        {"--max-per-peer", "max_per_peer"},
        {"--request-rate", "request_rate"},
        {"--first-request-timeout", "first_request_timeout"},
        {"--snapshot-window", "snapshot_window"},
        {"--idle-timeout", "idle_timeout"},
        {"--io-timeout", "io_timeout"},
        {"--lookup-timeout", "lookup_timeout"},
    };
    // Starts empty rather than from config.allow, so that the flags replace the file's rules
    // instead of adding to them.
    std::vector<AllowRule> allow;
    bool anyAllow = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            if (help != nullptr)
                *help = true;
            // Ends the parse at once: later flags stay unread and allow rules gathered so far are
            // not stored, so the caller has to look at *help before using config.
            return true;
        }
        if (arg == "--quiet") {
            config.history = false;
            continue;
        }
        if (arg == "--verbose") {
            config.verbose = true;
            continue;
        }
        if (arg == "--config") {
            // Steps over the file name, which would otherwise be looked up as a flag and refused.
            ++i;  // read above
            if (i >= argc)
                return Fail(why, "--config needs a value");
            continue;
        }
        const Flag* flag = nullptr;
        for (const Flag& f : kFlags) {
            if (arg == f.name)
                flag = &f;
        }
        if (flag == nullptr)
            return Fail(why, "unknown argument '" + arg + "'");
        if (i + 1 >= argc)
            return Fail(why, arg + " needs a value");
        std::string problem;
        // The increment consumes the value, so the loop goes on with the next flag. Apply's
        // message is prefixed with the flag as typed, where the file reader puts path and line.
        if (!Apply(flag->key, argv[++i], config, allow, &problem))
            return Fail(why, arg + ": " + problem);
        anyAllow = anyAllow || std::strcmp(flag->key, "allow") == 0;
    }
    if (anyAllow)
        config.allow = allow;
    return true;
}

// Only the final settings can be judged, because the address may come from the file and its
// allow-list from a flag.
bool CheckAgentConfig(const AgentConfig& config, std::string* why) {
    // Allowed refuses everyone when the list is empty, so such a TCP listener could serve nobody;
    // this says so instead.
    if (!config.listenAddress.empty() && config.allow.empty()) {
        return Fail(why, "listen = " + config.listenAddress +
                             " needs an allow list of the computers that may watch (allow = ...)");
    }
    if (config.listenAddress.empty() && config.socketPath.empty())
        return Fail(why, "neither a TCP address nor a Unix socket to listen on");
    return true;
}

}  // namespace vantry
