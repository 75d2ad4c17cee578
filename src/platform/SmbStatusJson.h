#pragma once
// Reads what `smbstatus --json --resolve-uids` prints into plain records: the sessions, tree
// connects and open files of every client connection at one moment.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantry {

// Ids and pids arrive as decimal strings; the number beside each is for ordering.
struct SmbSession {
    std::string sessionId;
    std::uint64_t sessionNumber = 0;
    std::string pid;  // the client connection's smbd process
    std::string uniqueId;
    std::string username;
    std::string remoteMachine;  // the client's IP, or its NetBIOS name over port 139
    std::string hostname;       // "ipv4:IP:PORT" / "ipv6:IP:PORT"
    std::int64_t uid = -1;      // -1 when not given
};

struct SmbTcon {
    std::string tconId;
    std::uint64_t tconNumber = 0;
    std::string sessionId;
    std::string service;
    std::string machine;
    std::string pid;
    std::string connectedAt;       // ISO 8601 as printed
    std::int64_t connectedUs = 0;  // microseconds since 1970 UTC; kNoTime when unreadable
};

struct SmbOpen {
    std::string path;  // absolute: the open_files key
    std::string servicePath;
    std::string filename;
    std::string pid;
    std::string uniqueId;
    std::string username;
    std::int64_t uid = -1;  // -1 when not given
    std::string openedAt;
    std::int64_t openedUs = 0;
};

struct SmbStatusSnapshot {
    std::vector<SmbSession> sessions;
    std::vector<SmbTcon> tcons;
    std::vector<SmbOpen> opens;
};

struct SmbStatusParse {
    enum class Result { Ok, NoState, Error };
    Result result = Result::Error;
    std::string error;  // when Error
    SmbStatusSnapshot snapshot;
};

// Sorts after every readable time.
constexpr std::int64_t kNoTime = INT64_MAX;

// Reads one listing on its own.
SmbStatusParse ParseSmbStatusJson(std::string_view text);

// Reads listing after listing into the same storage: once its buffers and the snapshot's records
// have grown to the population's size, reading that population again allocates nothing.
class SmbStatusReader {
  public:
    SmbStatusReader();
    ~SmbStatusReader();
    SmbStatusReader(const SmbStatusReader&) = delete;
    SmbStatusReader& operator=(const SmbStatusReader&) = delete;

    // Reads `text` into `into`, overwriting the records it holds in place. On Error, `error` says
    // why; unless Ok, `into` is left empty.
    SmbStatusParse::Result Read(std::string_view text, SmbStatusSnapshot& into, std::string& error);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// "2026-12-22T12:38:51.440208+00:00" -> microseconds since 1970 UTC, or kNoTime.
std::int64_t ParseIsoTimeUs(std::string_view text);

}  // namespace vantry
