/*
 * Gives each test its own source and tick harness over the suite's shared smbd, then lets it
 * connect real clients and tick until the model shows them. local_ points into the harness, so it
 * is usable only until TearDown.
 */
#include "support/SambaTickTest.h"

namespace vantry::test {

using namespace std::chrono_literals;

void SambaTickTest::SetUp() {
    PrivateSambaTest::SetUp();
    // A skip or a failed ASSERT only returns from the base SetUp, so without this check the lines
    // below would use samba_ even where it is null.
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(samba_->WaitForConnectionCount(0, 15s)) << "clients of an earlier test still connected";
    source_ = std::make_unique<SambaSource>(runner_, log_, samba_->ConfPath());
    h_ = std::make_unique<TickHarness>(*source_);
    local_ = &h_->AddComputer();
}

void SambaTickTest::TearDown() {
    h_.reset();  // the model that holds the source goes first
    source_.reset();
}

std::unique_ptr<SmbClient> SambaTickTest::Connect(const std::string& ip, const std::string& share,
                                                  const std::string& user, const std::string& password) {
    auto c = std::make_unique<SmbClient>(*samba_, ip, share, user, password);
    EXPECT_TRUE(c->WaitConnected()) << ip << " on " << share << ":\n" << c->Output();
    return c;
}

bool SambaTickTest::TickUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return h_->TickUntil(condition, timeout);
}

ShareNodeT* SambaTickTest::ShareOf(const std::string& client, const std::string& share) {
    UserNodeT* u = User(client);
    return u ? FindShareNode(u->Shares, share) : nullptr;
}

TreeNode* SambaTickTest::Child(const TreeNode& parent, const std::string& text) {
    for (const auto& c : parent.Children()) {
        if (c->Text() == text)
            return c.get();
    }
    return nullptr;
}

void SambaTickTest::ExpectNoDiagnosticStop() {
    EXPECT_FALSE(h_->app.terminated);
    EXPECT_FALSE(h_->app.timerStopped);
    // The message is evaluated only when the check fails, so front() is not called when no box was
    // shown.
    EXPECT_TRUE(h_->box.shown.empty()) << h_->box.Texts().front();
}

}  // namespace vantry::test
