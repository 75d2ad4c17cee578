// An agent's listings as one read sees them: the entries of all of them count together, so
// nested listings (shares x connections x files) cannot add up to a read without end.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "netinfo/AgentSource.h"
#include "netinfo/ListingSnapshot.h"
#include "platform/AgentStream.h"

namespace vantry::test {
namespace {

class TableAgent final : public TAgentStream {
  public:
    explicit TableAgent(std::map<std::string, std::string> replies) : replies_(std::move(replies)) {}
    std::string Request(std::string_view command) override {
        auto it = replies_.find(std::string(command));
        return it != replies_.end() ? it->second : "0";
    }
    bool Reopen() override { return true; }
    void Distrust(const std::string& why) override { distrusted.push_back(why); }

    std::vector<std::string> distrusted;

  private:
    std::map<std::string, std::string> replies_;
};

TEST(AgentSourceBudget, TheListingsOfOneReadCountTogether) {
    // Three shares of four clients each: no listing is large, the read is 15 entries.
    TableAgent agent({{"SharesInit", "3"},
                      {"ShareName0", "a"},
                      {"ShareName1", "b"},
                      {"ShareName2", "c"},
                      {"ConnectionsInita", "4"},
                      {"ConnectionsInitb", "4"},
                      {"ConnectionsInitc", "4"}});
    {
        AgentSource within(&agent, 15);
        FetchListings(within, "\\\\PC", PollRules{});
        EXPECT_TRUE(agent.distrusted.empty()) << agent.distrusted.front();
    }
    {
        // A new read starts from nothing; this one passes its bound at the second share.
        AgentSource beyond(&agent, 10);
        EXPECT_EQ(beyond.SharesInit(nullptr), 3);
        EXPECT_EQ(beyond.ConnectionsInit(nullptr, "a"), 4);
        EXPECT_TRUE(agent.distrusted.empty());
        EXPECT_LT(beyond.ConnectionsInit(nullptr, "b"), 0) << "a listing that failed, not its four clients";
        ASSERT_EQ(agent.distrusted.size(), 1u);
        EXPECT_EQ(agent.distrusted.front(),
                  "\"ConnectionsInitb\" answered 4, more entries in one read than any server lists");
    }
}

}  // namespace
}  // namespace vantry::test
