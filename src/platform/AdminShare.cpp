#include "platform/AdminShare.h"

#include <arpa/inet.h>
#include <dlfcn.h>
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
#include <type_traits>
#include <utility>
#include <vector>

namespace vantry {

namespace {

constexpr const char* kSmbClientLibrary = "libsmbclient.so.0";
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

}  // namespace

// The client library's functions the check uses. It is loaded on the first check, not at start:
// with its Kerberos and crypto dependencies it is several megabytes of memory that a run watching
// only this computer never needs. It stays loaded once it is (unloading it is not safe: it leaves
// handlers behind in the process).
struct SmbAdminShare::Library {
    decltype(&smbc_new_context) newContext = nullptr;
    decltype(&smbc_free_context) freeContext = nullptr;
    decltype(&smbc_init_context) initContext = nullptr;
    decltype(&smbc_setDebug) setDebug = nullptr;
    decltype(&smbc_setOptionDebugToStderr) setDebugToStderr = nullptr;
    decltype(&smbc_setTimeout) setTimeout = nullptr;
    decltype(&smbc_setPort) setPort = nullptr;
    decltype(&smbc_setOptionUserData) setUserData = nullptr;
    decltype(&smbc_setFunctionAuthDataWithContext) setAuthData = nullptr;
    decltype(&smbc_setOptionNoAutoAnonymousLogin) setNoAutoAnonymousLogin = nullptr;
    decltype(&smbc_setOptionSmbEncryptionLevel) setEncryptionLevel = nullptr;
    decltype(&smbc_setOptionUseKerberos) setUseKerberos = nullptr;
    decltype(&smbc_setOptionFallbackAfterKerberos) setFallbackAfterKerberos = nullptr;
    decltype(&smbc_setOptionUseCCache) setUseCCache = nullptr;
    decltype(&smbc_getFunctionAddCachedServer) getAddCachedServer = nullptr;
    decltype(&smbc_setFunctionAddCachedServer) setAddCachedServer = nullptr;
    decltype(&smbc_setConfiguration) setConfiguration = nullptr;
    decltype(&smbc_getFunctionOpendir) getOpendir = nullptr;
    decltype(&smbc_getFunctionClosedir) getClosedir = nullptr;

    // Null when the library or one of its functions is missing.
    static std::unique_ptr<Library> Load() {
        void* handle = dlopen(kSmbClientLibrary, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return nullptr;
        auto lib = std::make_unique<Library>();
        bool complete = true;
        const auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
            complete = complete && fn != nullptr;
        };
        bind(lib->newContext, "smbc_new_context");
        bind(lib->freeContext, "smbc_free_context");
        bind(lib->initContext, "smbc_init_context");
        bind(lib->setDebug, "smbc_setDebug");
        bind(lib->setDebugToStderr, "smbc_setOptionDebugToStderr");
        bind(lib->setTimeout, "smbc_setTimeout");
        bind(lib->setPort, "smbc_setPort");
        bind(lib->setUserData, "smbc_setOptionUserData");
        bind(lib->setAuthData, "smbc_setFunctionAuthDataWithContext");
        bind(lib->setNoAutoAnonymousLogin, "smbc_setOptionNoAutoAnonymousLogin");
        bind(lib->setEncryptionLevel, "smbc_setOptionSmbEncryptionLevel");
        bind(lib->setUseKerberos, "smbc_setOptionUseKerberos");
        bind(lib->setFallbackAfterKerberos, "smbc_setOptionFallbackAfterKerberos");
        bind(lib->setUseCCache, "smbc_setOptionUseCCache");
        bind(lib->getAddCachedServer, "smbc_getFunctionAddCachedServer");
        bind(lib->setAddCachedServer, "smbc_setFunctionAddCachedServer");
        bind(lib->setConfiguration, "smbc_setConfiguration");
        bind(lib->getOpendir, "smbc_getFunctionOpendir");
        bind(lib->getClosedir, "smbc_getFunctionClosedir");
        return complete ? std::move(lib) : nullptr;
    }
};

namespace {

// What the library's callbacks need during one check; reached through the context's user data.
struct CheckState {
    std::string_view workgroup, user, password;
    smbc_add_cached_srv_fn addCachedServer = nullptr;
    bool treeConnected = false;
};

// The callbacks get the context only, and the getter of its user data is one of the library's
// functions: it is looked up in the library already loaded (a check makes two or three calls).
CheckState& StateOf(SMBCCTX* ctx) {
    void* handle = dlopen(kSmbClientLibrary, RTLD_NOW | RTLD_NOLOAD);
    const auto get =
        reinterpret_cast<decltype(&smbc_getOptionUserData)>(dlsym(handle, "smbc_getOptionUserData"));
    void* data = get(ctx);
    dlclose(handle);
    return *static_cast<CheckState*>(data);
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
    decltype(&smbc_free_context) free;
    void operator()(SMBCCTX* ctx) const { free(ctx, 1); }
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

SmbAdminShare::~SmbAdminShare() = default;

bool SmbAdminShare::LibraryLoaded() const {
    return lib_ != nullptr;
}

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

    if (!lib_)
        lib_ = Library::Load();
    if (!lib_)
        return adminerr::kBadNetPath;  // without the client library no computer can be checked
    const Library& smbc = *lib_;
    Context ctx(smbc.newContext(), ContextFree{smbc.freeContext});
    if (!ctx)
        return adminerr::kBadNetPath;
    SMBCCTX* c = ctx.get();
    // Nothing the library says goes to standard output, and nothing about the logon is logged.
    smbc.setDebug(c, 0);
    smbc.setDebugToStderr(c, 1);
    smbc.setTimeout(c, static_cast<int>(logon_.Timeout.count()));
    smbc.setPort(c, static_cast<std::uint16_t>(logon_.Port));
    smbc.setUserData(c, &state);
    smbc.setAuthData(c, GiveLogon);
    // A refused password must not quietly become an anonymous session, which IPC$ accepts.
    smbc.setNoAutoAnonymousLogin(c, 1);
    // Nor a guest session: a server that maps unknown users (or wrong passwords) to its guest
    // accepts any logon and checks nothing. A guest session has no session key to sign with, so
    // with signing required the library refuses it; asking for encryption (used where the server
    // offers it, not insisted on) is how the library is told to require signing.
    smbc.setEncryptionLevel(c, SMBC_ENCRYPTLEVEL_REQUEST);
    smbc.setUseKerberos(c, 0);
    smbc.setFallbackAfterKerberos(c, 1);
    smbc.setUseCCache(c, 0);
    state.addCachedServer = smbc.getAddCachedServer(c);
    smbc.setAddCachedServer(c, NoteTreeConnect);
    if (!smbc.initContext(c))
        return adminerr::kBadNetPath;
    if (!logon_.ClientConf.empty())
        smbc.setConfiguration(c, logon_.ClientConf.c_str());

    const std::string url = "smb://" + host + "/IPC$";
    errno = 0;
    SMBCFILE* dir = smbc.getOpendir(c)(c, url.c_str());
    const int error = errno;
    if (dir)
        smbc.getClosedir(c)(c, dir);
    if (state.treeConnected)
        return adminerr::kOk;
    return ResultOfErrno(error);
}

}  // namespace vantry
