#pragma once
// A test client of the private smbd: one smbclient kept connected by a fifo on its standard
// input, so that its session, tree connect and open files last until the test ends it. It
// connects to 127.0.0.x, which inside scripts/netns-run is also its source address, so each
// client shows up as a computer of its own.
#include <sys/types.h>

#include <chrono>
#include <string>

namespace vantry::test {

class PrivateSamba;

class SmbClient {
  public:
    // user empty: a guest (-N). Starts smbclient at once; see WaitConnected.
    SmbClient(const PrivateSamba& samba, std::string ip, std::string share, std::string user = "",
              std::string password = "");
    ~SmbClient();
    SmbClient(const SmbClient&) = delete;
    SmbClient& operator=(const SmbClient&) = delete;

    // True once the tree connect has worked and smbclient takes commands.
    bool WaitConnected(std::chrono::milliseconds timeout = std::chrono::seconds(15));

    // Sends one command line. With `expect`, also waits for that text in the output it writes
    // after this line. False when smbclient has gone, the write did not finish in time, or the
    // text did not come.
    bool Command(const std::string& line, const std::string& expect = "",
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Opens the file (read/write, as smbclient's "open" does) and keeps the handle: its fnum, or -1.
    int OpenFile(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Closes its standard input: smbclient logs off and exits.
    void End();
    bool WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool Running();
    pid_t Pid() const { return pid_; }

    std::string Output() const;
    // Waits for the text in the output from byte `from` on.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                       std::size_t from = 0) const;
    // The server side went away under it (it says so on its next command or echo).
    bool SawDisconnection() const;
    // Pokes the connection with a listing (when smbclient still runs) and waits to see it gone.
    bool WaitForDisconnection(std::chrono::milliseconds timeout = std::chrono::seconds(15));

    const std::string& Ip() const { return ip_; }

  private:
    std::string ip_;
    std::string fifo_, out_;
    int fifoFd_ = -1;  // held read/write: keeps smbclient's input open, and a write never blocks
    pid_t pid_ = -1;
    bool exited_ = false;
};

}  // namespace vantry::test
