/*
 * Builds the command line for a child process and, in that child, opens guest SMB connections and
 * files and keeps them open. The work runs strictly in sequence: one context per address, then its
 * files share by share. The first failure ends the whole batch, so the ready line means that every
 * address is connected.
 */
#include "SmbHolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <libsmbclient.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantry::bench {
namespace {

// Unknown names are the server's guest ("map to guest = Bad User"); no password is asked for.
void GuestLogon(SMBCCTX*, const char*, const char*, char*, int, char* user, int userSize, char* password,
                int passwordSize) {
    std::snprintf(user, static_cast<std::size_t>(userSize), "%s", "vantry-bench-guest");
    if (passwordSize > 0)
        password[0] = '\0';
}

}  // namespace

std::vector<std::string> HolderArguments(const std::string& clientConf, int port, int shares, int files,
                                         const std::vector<std::string>& addresses) {
    // The order must match the argv indexes HoldClients reads: the program name is left out here,
    // so clientConf becomes argv[2] and the first address argv[6].
    std::vector<std::string> args = {"--hold-clients", clientConf, std::to_string(port),
                                     std::to_string(shares), std::to_string(files)};
    args.insert(args.end(), addresses.begin(), addresses.end());
    return args;
}

int HoldClients(int argc, char** argv) {
    // argv: program --hold-clients CONF PORT SHARES FILES ADDRESS...
    if (argc < 7)
        return 2;
    // The bench ends us; should it die first, we go too.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that dies after prctl; one already gone shows as
    // parent 1.
    if (getppid() == 1)
        return 1;
    const char* conf = argv[2];
    const int port = std::atoi(argv[3]), shares = std::atoi(argv[4]), files = std::atoi(argv[5]);
    int held = 0;
    for (int a = 6; a < argc; ++a) {
        SMBCCTX* ctx = smbc_new_context();
        if (!ctx) {
            std::printf("failed: no context\n");
            return 1;
        }
        smbc_setDebug(ctx, 0);
        // Standard output carries only the ready or failed word, so library messages go to stderr.
        smbc_setOptionDebugToStderr(ctx, 1);
        smbc_setTimeout(ctx, 20000);
        smbc_setPort(ctx, static_cast<std::uint16_t>(port));
        smbc_setOptionUseKerberos(ctx, 0);
        smbc_setOptionFallbackAfterKerberos(ctx, 1);
        smbc_setFunctionAuthDataWithContext(ctx, GuestLogon);
        if (smbc_setConfiguration(ctx, conf) != 0 || !smbc_init_context(ctx)) {
            std::printf("failed: the client library did not start (%s)\n", std::strerror(errno));
            return 1;
        }
        const smbc_open_fn open = smbc_getFunctionOpen(ctx);
        for (int s = 0; s < shares; ++s) {
            for (int f = 0; f < files; ++f) {
                const std::string url = "smb://" + std::string(argv[a]) + "/share" + std::to_string(s) +
                                        "/c" + argv[a] + "-f" + std::to_string(f) + ".doc";
                if (!open(ctx, url.c_str(), O_RDWR | O_CREAT, 0644)) {
                    std::printf("failed: %s: %s\n", url.c_str(), std::strerror(errno));
                    return 1;
                }
            }
        }
        ++held;  // the context and its files stay open until we are ended
    }
    std::printf("ready %d\n", held);
    // Nothing after this returns, so buffered output would otherwise never be written when stdout
    // is a file.
    std::fflush(stdout);
    for (;;)
        pause();
}

}  // namespace vantry::bench
