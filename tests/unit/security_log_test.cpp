// The journal records of security events: their fixed ids, priorities and fields, and what an
// untrusted field name or value becomes.
#include <gtest/gtest.h>

#include <set>

#include "platform/SecurityLog.h"

namespace vantry::test {
namespace {

// Builds journal records with SecurityJournalEntries and compares them entry by entry, which fixes
// both content and order: message, id, priority and identifier first, then the caller's fields
// that pass the checks. One test pins the four leading entries for each kind of event. The other
// feeds in names and values that have to be dropped or cut and counts what is left.
TEST(SecurityLogTest, EachKindHasItsOwnIdAndPriority) {
    const struct {
        SecurityEvent kind;
        const char* priority;
    } cases[] = {{SecurityEvent::NewConnection, "PRIORITY=5"},
                 {SecurityEvent::Disconnection, "PRIORITY=5"},
                 {SecurityEvent::FailedDisconnection, "PRIORITY=4"},
                 {SecurityEvent::AgentRefusal, "PRIORITY=4"}};
    std::set<std::string> ids;
    for (const auto& c : cases) {
        const std::string id = SecurityMessageId(c.kind);
        // An id is 32 lower-case hexadecimal digits, the text form of a 128-bit journal message
        // id.
        EXPECT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        ids.insert(id);
        const auto entries = SecurityJournalEntries(c.kind, "text", {}, "vantry");
        EXPECT_EQ(entries, (std::vector<std::string>{"MESSAGE=text", "MESSAGE_ID=" + id, c.priority,
                                                     "SYSLOG_IDENTIFIER=vantry"}));
    }
    // The set swallows duplicates, so a size of four shows that no two kinds share an id.
    EXPECT_EQ(ids.size(), 4u);
}

TEST(SecurityLogTest, FieldsAreCheckedAndBounded) {
    const std::string huge(5000, 'x');
    // Of these nine fields only CLIENT and SHARE survive, which with the four leading entries
    // makes six. A name is dropped when it is empty, has 65 characters, is in lower case, starts
    // with an underscore or a digit, or is one the record sets itself.
    const SecurityFields fields{{"CLIENT", "PC1\nMESSAGE=forged %s"},
                                {"client", "lower case"},
                                {"_PID", "1"},
                                {"1ST", "digit first"},
                                {"MESSAGE_ID", "00000000000000000000000000000000"},
                                {"PRIORITY", "0"},
                                {"SHARE", huge},
                                {"", "empty"},
                                {std::string(65, 'A'), "too long a name"}};
    const auto entries = SecurityJournalEntries(SecurityEvent::Disconnection, huge, fields, "vantry");
    ASSERT_EQ(entries.size(), 6u);
    // The message text is cut at the same bound as a field's value.
    EXPECT_EQ(entries[0], "MESSAGE=" + huge.substr(0, kMaxSecurityValue));
    EXPECT_EQ(entries[2], "PRIORITY=5") << "a field cannot replace the record's own";
    EXPECT_EQ(entries[4], "CLIENT=PC1\nMESSAGE=forged %s") << "a value is one field, whatever it holds";
    EXPECT_EQ(entries[5], "SHARE=" + huge.substr(0, kMaxSecurityValue));

    SecurityFields many;
    for (int i = 0; i < 40; ++i)
        many.emplace_back("F" + std::to_string(i), "v");
    // The limit counts the caller's fields alone; the record's own four entries come on top of it.
    EXPECT_EQ(SecurityJournalEntries(SecurityEvent::NewConnection, "t", many, "vantry").size(),
              4 + kMaxSecurityFields);
}

}  // namespace
}  // namespace vantry::test
