#pragma once
// The connection check made before a named computer is watched: an authenticated session and
// tree connect to the computer's IPC$ share, with the password the user gave for it. Neither an
// anonymous nor a guest session passes: a server that maps unknown users or wrong passwords to
// its guest would otherwise let any password through.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace vantry {

// Results, as the rest of the program reads them.
namespace adminerr {
constexpr int kOk = 0;
constexpr int kBadNetPath = 53;       // not reachable, or not a usable computer name
constexpr int kInvalidPassword = 86;  // the password was refused: the user is asked again
constexpr int kLogonFailure = 1326;   // the logon was refused for another reason
}  // namespace adminerr

class IAdminShare {
  public:
    virtual ~IAdminShare() = default;
    // computerName as stored ("" is this computer, which is never checked); the password is
    // passed on to the server only.
    virtual int Connect(const std::string& computerName, const std::string& password) = 0;
};

// The host of a computer name in an smb:// URL: the name without its leading backslashes, when
// that is a host name (dot-separated labels of letters, digits, '-' and '_', none starting with
// '-') or an IP address (IPv6 in brackets). "" for anything else, so that no name can put a
// user, a port, a path or an option into a URL or a command line.
std::string SmbUrlHost(std::string_view computerName);

// How the check logs on. The password is not part of it: it is given per call.
struct SmbLogon {
    std::string User;                         // "user" or "DOMAIN\user"
    int Port = 0;                             // 0: the client library's default ports
    std::string ClientConf;                   // the client library's smb.conf; "" leaves its own choice
    std::chrono::milliseconds Timeout{5000};  // each connect and each reply

    // User from $VANTRY_SMB_USER, else the login name of this process's user; port from
    // $VANTRY_SMB_PORT; client configuration from $VANTRY_SMB_CLIENT_CONF.
    static SmbLogon FromEnvironment();
};

// Over libsmbclient, which is loaded on the first check (a check without it answers
// kBadNetPath). Main thread only: the library keeps its configuration process-wide.
class SmbAdminShare final : public IAdminShare {
  public:
    explicit SmbAdminShare(SmbLogon logon = SmbLogon::FromEnvironment());
    ~SmbAdminShare() override;
    SmbAdminShare(const SmbAdminShare&) = delete;
    SmbAdminShare& operator=(const SmbAdminShare&) = delete;
    int Connect(const std::string& computerName, const std::string& password) override;

    // The result for the errno of a check whose tree connect did not happen.
    static int ResultOfErrno(int error);
    // Whether a check has loaded the client library yet.
    bool LibraryLoaded() const;

    struct Library;

  private:
    SmbLogon logon_;
    std::unique_ptr<Library> lib_;
};

}  // namespace vantry
