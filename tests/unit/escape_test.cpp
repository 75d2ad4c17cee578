// Texts from outside shown on one line: control characters escaped, everything else as it came.
#include <gtest/gtest.h>

#include "core/Escape.h"

namespace vantry::test {
namespace {

TEST(EscapeTest, ControlCharactersBecomeEscapesAndTheRestStays) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"alice", "alice"},
        {"\\\\PC1\\docs", "\\\\PC1\\docs"},
        {"a\nb", "a\\nb"},
        {"a\r\nb\t", "a\\r\\nb\\t"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // UTF-8 letters stay
        {"x\xc2\x85y\xc2\x9b", "x\\u0085y\\u009b"},                // C1: NEL, CSI
        {"a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a\\u2028b\\u2029"},  // line, paragraph separators
        {"\xc2", "\xc2"},      // a cut sequence stays
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeControls(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace vantry::test
