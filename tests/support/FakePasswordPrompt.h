#pragma once
// The "Password" dialog as the user would fill it in, one answer per showing; a showing nobody
// scripted is cancelled, so a loop that asks too often ends.
#include <deque>

#include "netinfo/Computers.h"

namespace vantry::test {

class FakePrompt final : public IPasswordPrompt {
  public:
    std::deque<PasswordEntry> answers;
    int asked = 0;

    PasswordEntry Ask() override {
        ++asked;
        if (answers.empty())
            return {};
        PasswordEntry e = answers.front();
        answers.pop_front();
        return e;
    }
};

}  // namespace vantry::test
