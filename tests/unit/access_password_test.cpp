// The stored access password: records, the tray's check, the change dialog's check, older plain
// values and tampered records.
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "policy/AccessPassword.h"

namespace vantry::test {
namespace {

// The real count where a test is about the record as the program writes it; a small one where
// only the checks' rules are under test (each digest at the real count takes a noticeable time).
constexpr int kQuick = 1000;

std::string Record(const std::string& password) {
    auto r = MakeAccessPasswordRecord(password, kQuick);
    EXPECT_TRUE(r);
    return r.value_or("");
}

TEST(AccessPasswordTest, ANewPasswordIsARecordWithAFreshSaltAndTheProgramsCount) {
    const auto value = NewPasswordValue("Secret1");
    ASSERT_TRUE(value);
    ASSERT_TRUE(IsAccessPasswordRecord(*value));
    const auto r = AccessPasswordRecord::Parse(*value);
    ASSERT_TRUE(r);
    EXPECT_GE(r->Iterations, 600000);
    EXPECT_EQ(r->Iterations, kPasswordIterations);
    EXPECT_EQ(r->Text(), *value);
    EXPECT_EQ(value->find("Secret1"), std::string::npos);
    EXPECT_EQ(value->find("SECRET1"), std::string::npos);
    EXPECT_TRUE(CheckAccessPassword(*value, "Secret1"));
    EXPECT_FALSE(CheckAccessPassword(*value, "secret1"));
    EXPECT_TRUE(CheckOldPassword(*value, "sEcReT1"));

    // The same password twice: two salts, two records.
    std::set<std::string> salts;
    for (int i = 0; i < 4; ++i) {
        const auto again = AccessPasswordRecord::Parse(Record("Secret1"));
        ASSERT_TRUE(again);
        salts.insert(std::string(again->Salt.begin(), again->Salt.end()));
    }
    EXPECT_EQ(salts.size(), 4u);
}

TEST(AccessPasswordTest, TheTrayCountsLetterCaseAndTheChangeDialogIgnoresIt) {
    const std::string stored = Record("MiXed-Case 9");
    const struct {
        const char* typed;
        bool tray, change;
    } cases[] = {
        {"MiXed-Case 9", true, true},   {"mixed-case 9", false, true},   {"MIXED-CASE 9", false, true},
        {"MiXed-Case 8", false, false}, {"MiXed-Case 9 ", false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckAccessPassword(stored, c.typed), c.tray) << c.typed;
        EXPECT_EQ(CheckOldPassword(stored, c.typed), c.change) << c.typed;
    }
    // Only a to z change case; other bytes are compared as they are.
    const std::string accented = Record("\xc3\xa9t\xc3\xa9");  // "été"
    EXPECT_TRUE(CheckOldPassword(accented, "\xc3\xa9T\xc3\xa9"));
    EXPECT_FALSE(CheckOldPassword(accented, "\xc3\x89T\xc3\x89"));  // "ÉTÉ"
}

TEST(AccessPasswordTest, NoPasswordAndOlderPlainValues) {
    EXPECT_TRUE(CheckAccessPassword("", "anything"));
    EXPECT_TRUE(CheckOldPassword("", ""));
    EXPECT_FALSE(CheckOldPassword("", "x"));
    EXPECT_EQ(NewPasswordValue("").value_or("?"), "");  // removes the protection

    // An older settings file holds the password itself.
    EXPECT_FALSE(IsAccessPasswordRecord("OldPass"));
    EXPECT_TRUE(CheckAccessPassword("OldPass", "OldPass"));
    EXPECT_FALSE(CheckAccessPassword("OldPass", "oldpass"));
    EXPECT_FALSE(CheckAccessPassword("OldPass", "OldPas"));
    EXPECT_TRUE(CheckOldPassword("OldPass", "oLDpASS"));
    EXPECT_FALSE(CheckOldPassword("OldPass", "OldPass2"));
    // Values that look a little like a record but lack the whole tag stay plain passwords.
    for (const char* plain : {"$vantry", "vantry-pbkdf2-sha256$1$aa", "$VANTRY-PBKDF2-SHA256$"}) {
        EXPECT_FALSE(IsAccessPasswordRecord(plain)) << plain;
        EXPECT_TRUE(CheckAccessPassword(plain, plain)) << plain;
    }
}

TEST(AccessPasswordTest, ATamperedOrMalformedRecordLetsNobodyIn) {
    const std::string good = Record("Secret1");
    ASSERT_TRUE(CheckAccessPassword(good, "Secret1"));
    const std::size_t saltAt = good.find('$', kPasswordSchemeTag.size()) + 1;
    const std::size_t digestAt = good.find('$', saltAt) + 1;
    const std::size_t upperAt = good.find('$', digestAt) + 1;

    std::vector<std::string> bad;
    auto flip = [&](std::size_t at) {
        std::string s = good;
        s[at] = s[at] == '0' ? '1' : '0';
        return s;
    };
    bad.push_back(flip(saltAt));
    bad.push_back(good.substr(0, good.size() - 1));  // a digit short
    bad.push_back(good + "0");
    bad.push_back(good + "$");
    bad.push_back(std::string(kPasswordSchemeTag));
    bad.push_back(std::string(kPasswordSchemeTag) + "Secret1");
    std::string upperHex = good;  // upper-case hex is not the program's form
    for (std::size_t i = digestAt; i < upperAt - 1; ++i)
        upperHex[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upperHex[i])));
    if (upperHex != good)
        bad.push_back(upperHex);
    const std::string tail = good.substr(saltAt - 1);  // "$salt$digest$upper"
    for (const char* count : {"0", "-1000", "01000", "1000x", "99999999999", "5000001", "", " 1000"})
        bad.push_back(std::string(kPasswordSchemeTag) + count + tail);

    for (const std::string& value : bad) {
        EXPECT_TRUE(IsAccessPasswordRecord(value)) << value;
        EXPECT_FALSE(CheckAccessPassword(value, "Secret1")) << value;
        EXPECT_FALSE(CheckAccessPassword(value, value)) << "never read as a plain value: " << value;
        EXPECT_FALSE(CheckOldPassword(value, "Secret1")) << value;
        EXPECT_FALSE(CheckOldPassword(value, value)) << value;
    }
    // One digest changed: the check that uses it refuses.
    const std::string digestFlipped = flip(digestAt + 5);
    EXPECT_FALSE(CheckAccessPassword(digestFlipped, "Secret1"));
    EXPECT_TRUE(CheckOldPassword(digestFlipped, "Secret1"));
    const std::string upperFlipped = flip(upperAt + 3);
    EXPECT_FALSE(CheckOldPassword(upperFlipped, "Secret1"));
    EXPECT_TRUE(CheckAccessPassword(upperFlipped, "Secret1"));
}

TEST(AccessPasswordTest, AnOverlongTextIsRefusedNotHashed) {
    const std::string stored = Record("x");
    EXPECT_FALSE(CheckAccessPassword(stored, std::string(kMaxPasswordLength + 1, 'x')));
    EXPECT_FALSE(MakeAccessPasswordRecord(std::string(kMaxPasswordLength + 1, 'x'), kQuick));
}

}  // namespace
}  // namespace vantry::test
