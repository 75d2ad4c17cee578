#pragma once
// Where the IP address of a client of this computer comes from: Samba's session data.
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/SmbStatusJson.h"

namespace vantry {

class IProcessRunner;

// Where the IP address of a client of this computer comes from.
class IClientAddressSource {
  public:
    virtual ~IClientAddressSource() = default;
    // The address of the client's session (the session whose client name equals `client`), or ""
    // when there is none. May be called from several workers at once.
    virtual std::string AddressOf(const std::string& client) = 0;
};

// The address part of a session's "hostname" field ("ipv4:IP:PORT", "ipv6:IP:PORT"); "" when the
// field has another form.
std::string AddressFromSambaHostname(std::string_view hostname);
// The address of the first session in the snapshot whose client name is `client`, or "".
std::string AddressInSnapshot(const SmbStatusSnapshot& snapshot, const std::string& client);

// Runs `smbstatus --json -b` itself (never with anything of the client's name), keeping the
// listing a short while: the users that one tick finds all ask at once. A client the kept
// listing does not show is looked for in a fresh one.
class SmbStatusAddressSource final : public IClientAddressSource {
  public:
    static constexpr std::chrono::milliseconds kReuse{1000};
    // confPath "" means $VANTRY_SMB_CONF, else Samba's default; program "" is smbstatus as
    // SambaTools finds it.
    explicit SmbStatusAddressSource(IProcessRunner& runner, std::string confPath = {},
                                    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                                    std::string program = {});
    std::string AddressOf(const std::string& client) override;

  private:
    IProcessRunner& runner_;
    std::string conf_;
    std::chrono::milliseconds timeout_;
    std::string program_;
    std::mutex mutex_;
    bool have_ = false;
    std::chrono::steady_clock::time_point takenAt_{};
    SmbStatusSnapshot snapshot_;
};

}  // namespace vantry
