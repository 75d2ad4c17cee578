/*
 * Runs one smbd for a whole suite and turns the outcome of its set-up, kept in static strings,
 * into a skip or a failure of each test.
 */
#include "support/PrivateSambaTest.h"

namespace vantry::test {

PrivateSamba* PrivateSambaTest::samba_ = nullptr;
std::string PrivateSambaTest::skipReason_;
std::string PrivateSambaTest::startError_;

bool PrivateSambaTest::CanRun() {
    // Suites derived from this class share these statics within one test program, so the previous
    // suite's outcome is cleared.
    skipReason_.clear();
    startError_.clear();
    return PrivateSamba::CanRun(&skipReason_);
}

bool PrivateSambaTest::StartSamba() {
    samba_ = new PrivateSamba();
    if (samba_->Start(&startError_))
        return true;
    startError_ = "private smbd did not start: " + startError_;
    return false;
}

void PrivateSambaTest::SetUpTestSuite() {
    if (CanRun())
        StartSamba();
}

void PrivateSambaTest::TearDownTestSuite() {
    delete samba_;
    samba_ = nullptr;
}

void PrivateSambaTest::SetUp() {
    if (!skipReason_.empty())
        GTEST_SKIP() << skipReason_;
    ASSERT_TRUE(startError_.empty()) << startError_;
}

}  // namespace vantry::test
