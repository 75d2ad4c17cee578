#pragma once
// A test suite over one private smbd: started before the suite's first test, ended after its
// last. Every test skips cleanly where the suite cannot run (no root, no Samba tools, no network
// namespace of its own) and fails where it could but smbd did not start.
#include <gtest/gtest.h>

#include <string>

#include "support/PrivateSamba.h"

namespace vantry::test {

class PrivateSambaTest : public ::testing::Test {
  protected:
    // CanRun(), then StartSamba(). A suite with more to prepare writes its own, calling both at
    // the point it needs them, and ends with PrivateSambaTest::TearDownTestSuite().
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    // False, with the reason kept for the tests to skip with, where the suite cannot run.
    static bool CanRun();
    // False, with the error kept for the tests to fail with, when smbd did not start.
    static bool StartSamba();
    // The suite is to skip (skipReason_) or to fail (startError_): set by its own preparation too.
    static bool Ready() { return skipReason_.empty() && startError_.empty(); }

    static PrivateSamba* samba_;
    static std::string skipReason_, startError_;
};

}  // namespace vantry::test
