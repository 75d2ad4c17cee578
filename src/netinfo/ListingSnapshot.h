#pragma once
// What one tick reads from one computer, taken on a worker and answered again on the main
// thread. FetchListings makes the calls a tick's poll makes, in its order and with its stops,
// and records every answer; SnapshotSource gives those answers back to the same poll, so the
// tick's rules run on the main thread exactly as they would against the live source while the
// slow part (a tool run, an agent's replies) happens elsewhere.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/NetSource.h"

namespace vantry {

// What decides which calls a poll makes besides the answers themselves.
struct PollRules {
    bool NT = true;       // per-connection files (else one file pass and session look-ups)
    bool LogIPC = false;  // "IPC$" is listed
    bool operator==(const PollRules&) const = default;
};

struct ListingSnapshot {
    enum class Op : std::uint8_t {
        SharesInit,
        ShareName,
        SharePath,
        ShareType,
        SharesExit,
        ConnectionsInit,
        ConnectionName,
        ConnectionUserName,
        ConnectionsExit,
        FilesInit,
        FilePath,
        FileUser,
        FileShare,
        FilesExit,
        SessionsInit,
        SessionUser,
        SessionUserName,
        SessionsExit,
    };
    // One answer. Its two texts follow those of the calls before it in `texts`, each ended by a
    // NUL: a string getter's answer as the poll reads it (`size` bytes; the second is empty), or
    // what the call was asked with (the share of ConnectionsInit: `size`; the user of FilesInit:
    // `size`, then its path: `size2`). Plain numbers only, so that a read of thousands of entries
    // fills two buffers and nothing more, and two reads compare at the speed of memory.
    struct Call {
        std::int32_t index = 0;   // getters
        std::int32_t number = 0;  // counts, results, the share type
        std::uint32_t size = 0, size2 = 0;
        Op op = Op::SharesInit;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    std::string texts;
    std::string problem;        // the source's LastProblem after the poll
    PollRules rules;            // what the read was made with
    bool firstPoll = false;     // taken for the run's first tick
    bool movedToAgent = false;  // the direct listing answered -124
    // The same listing as the one it was read against, which stands for it: this one holds no
    // calls then.
    bool unchanged = false;

    // The call's texts, which begin `at` bytes into `texts`; each is NUL-terminated.
    std::string_view First(const Call& call, std::size_t at) const { return {texts.data() + at, call.size}; }
    std::string_view Second(const Call& call, std::size_t at) const {
        return {texts.data() + at + call.size + 1, call.size2};
    }
    // The bytes the call's texts take: the next call's begin that much later.
    static std::size_t Span(const Call& call) { return std::size_t{call.size} + 1 + call.size2 + 1; }
    // The same answers to the same calls, read with the same rules (for which tick it was taken,
    // and `unchanged`, aside).
    bool SameListing(const ListingSnapshot& other) const;
};

// The poll's calls on `source` for the computer `computer` (its name as the source takes it), in
// its order: what it reads next depends only on the counts, "IPC$", the family and a listing to
// try again (which stops it), never on the model.
// `afterInvalidLevel` answers the calls a 9x poll still makes once the direct listing moved the
// computer to its agent (that agent has no connection yet in this poll).
ListingSnapshot FetchListings(INetSource& source, const std::string& computer, const PollRules& rules,
                              INetSource* afterInvalidLevel = nullptr);
// The same into a snapshot of an earlier read, whose buffers are reused. Given the listing read
// before (`against`), one that is the same as it is only compared: `into` is then left empty and
// marked `unchanged`, and `against` stands for it.
void FetchListings(INetSource& source, const std::string& computer, const PollRules& rules,
                   ListingSnapshot& into, INetSource* afterInvalidLevel = nullptr,
                   const ListingSnapshot* against = nullptr);

// Answers a poll from a snapshot, call by call. A call the snapshot does not hold next (the poll
// went another way than the recording) answers as a listing that cannot be read this time:
// Init -kRetry, strings empty, releases 0.
class SnapshotSource final : public INetSource {
  public:
    explicit SnapshotSource(const ListingSnapshot& snapshot, bool nt = true) : snap_(snapshot), nt_(nt) {}

    bool IsNT() const override { return nt_; }
    std::string LastProblem() const override { return snap_.problem; }

    std::int32_t SharesInit(NetString computer) override;
    NetString ShareName(std::int32_t index) override;
    NetString SharePath(std::int32_t index) override;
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
    // Never part of a poll: nothing is closed from a snapshot.
    std::int32_t KickUser(NetString computer, NetString client, NetString user, std::int16_t key) override;

    void ReadText(NetString s, std::string& into) const override;
    bool TextIs(NetString s, std::string_view text) const override;
    // Every recorded call was answered.
    bool Exhausted() const { return next_ == snap_.calls.size(); }

  private:
    // The next call when it is this one, and where its texts begin.
    const ListingSnapshot::Call* Take(ListingSnapshot::Op op, std::size_t& at, std::int32_t index = 0,
                                      std::string_view first = {}, std::string_view second = {});
    std::int32_t Number(ListingSnapshot::Op op, std::int32_t fallback, std::int32_t index = 0,
                        std::string_view first = {}, std::string_view second = {});
    NetString Text(ListingSnapshot::Op op, std::int32_t index);

    const ListingSnapshot& snap_;
    bool nt_;
    std::size_t next_ = 0;
    std::size_t at_ = 0;  // where the texts of the next call begin
    bool diverged_ = false;
    std::string_view last_;  // the text handed out last
};

}  // namespace vantry
