#pragma once
// A computer's agent as one more information source: every operation is one command over the
// computer's agent stream, the reply read back by the operation's rule. The computer's own name
// is never part of a command. Without a stream nothing is sent and every reply is empty, so
// counts are 0, strings empty and every release succeeds.
//
// An agent is another computer's program and is not trusted: a count beyond kMaxAgentCount (or
// one that takes the read's listings together beyond kMaxAgentEntries), a negative result its
// callers could only meet with a diagnostic stop, a release that did not answer 0, or a negative
// disconnection result, takes the computer offline through its stream (Distrust: the connection
// is closed and the reason logged) and is answered as a listing that failed quietly. The
// diagnostic stop stays for this computer's own source.
#include <span>
#include <string>

#include "platform/NetSource.h"

namespace vantry {

class TAgentStream;

class AgentSource final : public INetSource {
  public:
    // One source per read of the computer: the entries of its listings count against `maxEntries`
    // together, so nested listings cannot multiply the per-listing bound into an endless read.
    explicit AgentSource(TAgentStream* stream, std::int64_t maxEntries = kMaxAgentEntries)
        : stream_(stream), maxEntries_(maxEntries) {}

    // The agent's computer runs Samba, which serves as the NT family does.
    bool IsNT() const override { return true; }

    std::int32_t SharesInit(NetString computer) override;
    NetString ShareName(std::int32_t index) override;
    NetString SharePath(std::int32_t index) override;
    // A reply of one CR alone is the empty comment.
    NetString ShareRemark(std::int32_t index) override;
    std::uint16_t ShareType(std::int32_t index) override;
    std::int32_t SharesExit() override;

    std::int32_t ConnectionsInit(NetString computer, NetString share) override;
    NetString ConnectionName(std::int32_t index) override;
    NetString ConnectionUserName(std::int32_t index) override;
    std::int32_t ConnectionsExit() override;

    std::int32_t FilesInit(NetString computer, NetString user, NetString path) override;
    NetString FilePath(std::int32_t index) override;
    NetString FileUser(std::int32_t index) override;
    NetString FileShare(std::int32_t index) override;
    std::int32_t FilesExit() override;

    std::int32_t SessionsInit(NetString computer) override;
    std::int32_t SessionId(std::int32_t index) override;
    NetString SessionUser(std::int32_t index) override;
    NetString SessionUserName(std::int32_t index) override;
    std::int32_t SessionsExit() override;

    std::int32_t KickUser(NetString computer, NetString client, NetString user, std::int16_t key) override;

    // The last reply as it came, every byte of it; other strings up to their zero byte.
    void ReadText(NetString s, std::string& into) const override;
    bool TextIs(NetString s, std::string_view text) const override;

    // More entries than any listing of one computer holds: a count beyond it is an error.
    static constexpr std::int32_t kMaxAgentCount = 100000;
    // More entries than one read of a large file server lists in all (shares, connections, files).
    static constexpr std::int64_t kMaxAgentEntries = 1000000;

  private:
    // A reply that is not a whole signed decimal number, the empty reply included, counts as 0.
    std::int32_t Number(const std::string& command);
    // An Init's count, or one of the errors its callers meet; anything else is distrusted and
    // answered with `instead`.
    std::int32_t Listing(const std::string& command, std::span<const std::int32_t> errors,
                         std::int32_t instead);
    // An Exit's result: 0, or distrusted and answered with 0 (the computer is offline by then).
    std::int32_t Release(const std::string& command);
    void Distrust(const std::string& command, std::int32_t answer, const char* because);
    // The reply, kept until the next request.
    NetString Reply(const std::string& command);

    TAgentStream* stream_;
    std::int64_t maxEntries_;
    std::int64_t entries_ = 0;  // listed so far by this source
    std::string reply_;
};

}  // namespace vantry
