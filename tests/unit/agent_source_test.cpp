// An agent's listings as one read sees them: the entries of all of them count together, so
// nested listings (shares x connections x files) cannot add up to a read without end.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "netinfo/AgentSource.h"
#include "netinfo/ListingSnapshot.h"
#include "platform/AgentStream.h"
#include "support/FakeNetSource.h"
#include "support/TableAgent.h"

namespace vantry::test {
namespace {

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
        EXPECT_TRUE(agent.Distrusted().empty()) << agent.Distrusted().front();
    }
    {
        // A new read starts from nothing; this one passes its bound at the second share.
        AgentSource beyond(&agent, 10);
        EXPECT_EQ(beyond.SharesInit(nullptr), 3);
        EXPECT_EQ(beyond.ConnectionsInit(nullptr, "a"), 4);
        EXPECT_TRUE(agent.Distrusted().empty());
        EXPECT_LT(beyond.ConnectionsInit(nullptr, "b"), 0) << "a listing that failed, not its four clients";
        ASSERT_EQ(agent.Distrusted().size(), 1u);
        EXPECT_EQ(agent.Distrusted().front(),
                  "\"ConnectionsInitb\" answered 4, more entries in one read than any server lists");
    }
}

// A listing read again is compared text by text with the one before: for every kind of source,
// whether a text is the one given must agree with the text that source reads.
TEST(SourceTexts, TextIsAgreesWithTheTextEachSourceReads) {
    const std::string withZero("a\0b", 3);
    const std::vector<std::string> names = {"docs", "caf\xc3", "caf\xc3\xa9", "", withZero};  // the zero last
    const std::vector<std::string> candidates = {"docs",    "doc",         "docs ", "",
                                                 "caf\xc3", "caf\xc3\xa9", "a",     withZero};

    std::map<std::string, std::string> replies{{"SharesInit", std::to_string(names.size())}};
    FakeNetSource direct;  // the system's rule: broken bytes read as empty, a string ends at its zero
    for (std::size_t i = 0; i < names.size(); ++i) {
        replies["ShareName" + std::to_string(i)] = names[i];
        direct.AddShare(names[i], "/srv");
    }
    TableAgent stream(replies);
    AgentSource agent(&stream);  // an agent's replies are taken whole
    const ListingSnapshot snap = FetchListings(agent, "", PollRules{});
    SnapshotSource replay(snap);  // a replay answers what was recorded

    for (INetSource* source : std::vector<INetSource*>{&direct, &agent, &replay}) {
        ASSERT_EQ(source->SharesInit(nullptr), static_cast<std::int32_t>(names.size()));
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto at = static_cast<std::int32_t>(i);
            const NetString s = source->ShareName(at);
            for (const std::string& c : candidates)
                EXPECT_EQ(source->TextIs(s, c), source->TextOf(s) == c)
                    << "name " << i << " against '" << c << "'";
            if (source == &replay) {
                EXPECT_EQ(source->TextOf(s), names[i]) << "the replay answers as the agent did";
                // The rest of what was recorded for this share, in its order.
                source->SharePath(at);
                source->ShareType(at);
                source->ConnectionsInit(nullptr, names[i].empty() ? nullptr : names[i].c_str());
                source->ConnectionsExit();
            }
        }
        EXPECT_TRUE(source->TextIs(nullptr, ""));
        EXPECT_FALSE(source->TextIs(nullptr, "docs"));
    }
}

}  // namespace
}  // namespace vantry::test
