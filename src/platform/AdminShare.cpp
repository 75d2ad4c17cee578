#include "platform/AdminShare.h"

#include <arpa/inet.h>
#include <libsmbclient.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantry {

namespace {

constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;

bool IsLabelChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool IsHostName(std::string_view name) {
    if (name.empty() || name.size() > kMaxHostName)
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = name.find('.', start);
        const std::string_view label = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (label.empty() || label.size() > kMaxLabel || label.front() == '-')
            return false;
        for (char c : label) {
            if (!IsLabelChar(c))
                return false;
        }
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

bool IsIPv6(std::string_view text) {
    in6_addr addr{};
    return inet_pton(AF_INET6, std::string(text).c_str(), &addr) == 1;
}

std::string LoginName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
        return found->pw_name;
    }
    return {};
}

// What the library's callbacks need during one check; reached through the context's user data.
struct CheckState {
    std::string_view workgroup, user, password;
    smbc_add_cached_srv_fn addCachedServer = nullptr;
    bool treeConnected = false;
};

CheckState& StateOf(SMBCCTX* ctx) {
    return *static_cast<CheckState*>(smbc_getOptionUserData(ctx));
}

void Fill(char* buffer, int size, std::string_view text) {
    if (size <= 0)
        return;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

void GiveLogon(SMBCCTX* ctx, const char* /*server*/, const char* /*share*/, char* workgroup,
               int workgroupSize, char* user, int userSize, char* password, int passwordSize) {
    const CheckState& state = StateOf(ctx);
    if (!state.workgroup.empty())
        Fill(workgroup, workgroupSize, state.workgroup);
    Fill(user, userSize, state.user);
    Fill(password, passwordSize, state.password);
}

// The library caches a server right after its session setup and tree connect have worked, which
// is the whole check: what it does next on IPC$ (it cannot list it) no longer matters.
int NoteTreeConnect(SMBCCTX* ctx, SMBCSRV* server, const char* name, const char* share, const char* workgroup,
                    const char* user) {
    CheckState& state = StateOf(ctx);
    if (share && strcasecmp(share, "IPC$") == 0)
        state.treeConnected = true;
    return state.addCachedServer(ctx, server, name, share, workgroup, user);
}

struct ContextFree {
    void operator()(SMBCCTX* ctx) const { smbc_free_context(ctx, 1); }
};
using Context = std::unique_ptr<SMBCCTX, ContextFree>;

}  // namespace

std::string SmbUrlHost(std::string_view computerName) {
    std::string_view host = computerName;
    while (!host.empty() && host.front() == '\\')
        host.remove_prefix(1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        return IsIPv6(host) ? "[" + std::string(host) + "]" : std::string();
    }
    if (IsHostName(host))
        return std::string(host);
    if (IsIPv6(host))
        return "[" + std::string(host) + "]";
    return {};
}

SmbLogon SmbLogon::FromEnvironment() {
    SmbLogon logon;
    const char* user = std::getenv("VANTRY_SMB_USER");
    logon.User = user && *user ? user : LoginName();
    if (const char* port = std::getenv("VANTRY_SMB_PORT")) {
        int value = 0;
        const char* end = port + std::strlen(port);
        auto [p, ec] = std::from_chars(port, end, value);
        if (ec == std::errc() && p == end && value > 0 && value < 65536)
            logon.Port = value;
    }
    if (const char* conf = std::getenv("VANTRY_SMB_CLIENT_CONF"))
        logon.ClientConf = conf;
    return logon;
}

SmbAdminShare::SmbAdminShare(SmbLogon logon) : logon_(std::move(logon)) {}

int SmbAdminShare::ResultOfErrno(int error) {
    switch (error) {
        // The library reports a refused password (NT_STATUS_LOGON_FAILURE, also for an account
        // the server does not know and does not map to its guest), a session the server made a
        // guest session, and a disabled account as EACCES (measured): asking for another
        // password is the one thing the user can do.
        case EACCES:
            return adminerr::kInvalidPassword;
        // Refused without blaming the password (a privilege or account restriction): a new
        // password would not help, so the computer keeps its state.
        case EPERM:
            return adminerr::kLogonFailure;
        // Everything else means the computer cannot be reached as named: refused or unanswered
        // connects, no route, a name that does not resolve (EINVAL, ENOENT), time-outs.
        default:
            return adminerr::kBadNetPath;
    }
}

int SmbAdminShare::Connect(const std::string& computerName, const std::string& password) {
    if (computerName.empty())
        return adminerr::kOk;
    const std::string host = SmbUrlHost(computerName);
    if (host.empty())
        return adminerr::kBadNetPath;

    CheckState state;
    state.user = logon_.User;
    if (const std::size_t sep = state.user.find_first_of("\\/"); sep != std::string_view::npos) {
        state.workgroup = state.user.substr(0, sep);
        state.user = state.user.substr(sep + 1);
    }
    state.password = password;

    Context ctx(smbc_new_context());
    if (!ctx)
        return adminerr::kBadNetPath;
    SMBCCTX* c = ctx.get();
    // Nothing the library says goes to standard output, and nothing about the logon is logged.
    smbc_setDebug(c, 0);
    smbc_setOptionDebugToStderr(c, 1);
    smbc_setTimeout(c, static_cast<int>(logon_.Timeout.count()));
    smbc_setPort(c, static_cast<std::uint16_t>(logon_.Port));
    smbc_setOptionUserData(c, &state);
    smbc_setFunctionAuthDataWithContext(c, GiveLogon);
    // A refused password must not quietly become an anonymous session, which IPC$ accepts.
    smbc_setOptionNoAutoAnonymousLogin(c, 1);
    // Nor a guest session: a server that maps unknown users (or wrong passwords) to its guest
    // accepts any logon and checks nothing. A guest session has no session key to sign with, so
    // with signing required the library refuses it; asking for encryption (used where the server
    // offers it, not insisted on) is how the library is told to require signing.
    smbc_setOptionSmbEncryptionLevel(c, SMBC_ENCRYPTLEVEL_REQUEST);
    smbc_setOptionUseKerberos(c, 0);
    smbc_setOptionFallbackAfterKerberos(c, 1);
    smbc_setOptionUseCCache(c, 0);
    state.addCachedServer = smbc_getFunctionAddCachedServer(c);
    smbc_setFunctionAddCachedServer(c, NoteTreeConnect);
    if (!smbc_init_context(c))
        return adminerr::kBadNetPath;
    if (!logon_.ClientConf.empty())
        smbc_setConfiguration(c, logon_.ClientConf.c_str());

    const std::string url = "smb://" + host + "/IPC$";
    errno = 0;
    SMBCFILE* dir = smbc_getFunctionOpendir(c)(c, url.c_str());
    const int error = errno;
    if (dir)
        smbc_getFunctionClosedir(c)(c, dir);
    if (state.treeConnected)
        return adminerr::kOk;
    return ResultOfErrno(error);
}

}  // namespace vantry
