// Waking the refresh when the server's state changes: the schedule of wakes for the changes seen
// (when, how many, never too close), and the inotify watch that feeds it through the dispatcher.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Dispatcher.h"
#include "platform/StateWake.h"

namespace vantry::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Time = WakeSchedule::Time;

// The wake times (in ms from 0) for changes at the given times, run until nothing is planned.
std::vector<long> Wakes(const std::vector<long>& changes) {
    WakeSchedule s;
    const Time zero{};
    std::vector<long> wakes;
    std::size_t next = 0;
    for (long t = 0; t <= 5000; ++t) {
        while (next < changes.size() && changes[next] == t)
            s.Changed(zero + std::chrono::milliseconds(changes[next++]));
        if (s.Fire(zero + std::chrono::milliseconds(t)))
            wakes.push_back(t);
    }
    EXPECT_FALSE(s.Next().has_value());
    return wakes;
}

TEST(WakeSchedule, OneChangeWakesAtOnceAndFollowsUp) {
    EXPECT_EQ(Wakes({0}), (std::vector<long>{0, 250, 1000}));
    EXPECT_EQ(Wakes({}), (std::vector<long>{}));
}

TEST(WakeSchedule, ChangesCloseTogetherShareTheirWakesButNoneIsLookedAtTooEarly) {
    std::vector<long> burst;
    for (long t = 0; t < 200; t += 10)
        burst.push_back(t);
    EXPECT_EQ(Wakes(burst), (std::vector<long>{0, 250, 450, 1000, 1200})) << "a burst of 20 connections";
    // Each change is looked at no earlier than it asks (at once, 250 ms, 1 s after it), at most
    // a gap later.
    EXPECT_EQ(Wakes({0, 300}), (std::vector<long>{0, 250, 450, 650, 1000, 1300}));
    EXPECT_EQ(Wakes({0, 100}), (std::vector<long>{0, 250, 450, 1000, 1200}));
}

TEST(WakeSchedule, WakesAreNeverCloserThanTheGap) {
    std::vector<long> steady;
    for (long t = 0; t < 3000; t += 30)
        steady.push_back(t);
    const std::vector<long> wakes = Wakes(steady);
    ASSERT_GE(wakes.size(), 2u);
    for (std::size_t i = 1; i < wakes.size(); ++i)
        EXPECT_GE(wakes[i] - wakes[i - 1], 200) << "at " << wakes[i];
    EXPECT_LE(wakes.size(), 4000u / 200 + 1);
}

// --- the inotify watch ---------------------------------------------------------------------------

class InotifyWakeTest : public ::testing::Test {
  protected:
    InotifyWakeTest() {
        char tmpl[] = "/tmp/vantry-wake-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
    }
    ~InotifyWakeTest() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Drains the dispatcher for a while; how many wakes ran by then.
    int WakesWithin(std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        dispatcher.WaitWhileDraining([&] { return std::chrono::steady_clock::now() >= until; });
        return wakes.exchange(0);
    }
    bool WokenWithin(std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        dispatcher.WaitWhileDraining([&] { return wakes > 0 || std::chrono::steady_clock::now() >= until; });
        return wakes.exchange(0) > 0;
    }
    void Touch(const fs::path& p) { std::ofstream(p) << ""; }

    fs::path dir_;
    Dispatcher dispatcher;
    std::atomic<int> wakes{0};
};

TEST_F(InotifyWakeTest, AnEntryThatComesOrGoesWakesOnTheMainThread) {
    InotifyStateWake watch(dispatcher);
    ASSERT_TRUE(watch.Available());
    const auto main = std::this_thread::get_id();
    bool onMain = true;
    watch.Watch(dir_.string(), [&] {
        onMain = onMain && std::this_thread::get_id() == main;
        ++wakes;
    });
    EXPECT_EQ(WakesWithin(300ms), 0) << "nothing changed yet";
    Touch(dir_ / "4242");
    EXPECT_TRUE(WokenWithin(5s));
    EXPECT_EQ(WakesWithin(3000ms), 2) << "the two follow-ups";
    fs::remove(dir_ / "4242");
    EXPECT_TRUE(WokenWithin(5s)) << "an entry that goes is a change too";
    EXPECT_TRUE(onMain);
}

TEST_F(InotifyWakeTest, AnEntryOfAProcessOfAnotherProgramIsNoChange) {
    // smbstatus makes an entry for itself too: the snapshot that a wake runs must not wake the next.
    InotifyStateWake watch(dispatcher, "/usr/sbin/smbd");
    watch.Watch(dir_.string(), [&] { ++wakes; });
    const fs::path mine = dir_ / std::to_string(::getpid());  // a live process, not the server
    Touch(mine);
    fs::remove(mine);
    EXPECT_EQ(WakesWithin(600ms), 0);
    Touch(dir_ / "999999999");  // no such process (any more): a change, to be safe
    EXPECT_TRUE(WokenWithin(5s));
}

TEST_F(InotifyWakeTest, ABurstOfChangesGivesAFewWakes) {
    InotifyStateWake watch(dispatcher);
    watch.Watch(dir_.string(), [&] { ++wakes; });
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i)
        Touch(dir_ / std::to_string(i));
    // The first wake may be late on a slow machine; the count starts with it.
    ASSERT_TRUE(WokenWithin(10s));
    const int n = 1 + WakesWithin(1500ms);
    // Never two within 200 ms, however long the burst took on a busy machine.
    const auto span = std::chrono::steady_clock::now() - start;
    EXPECT_GE(n, 1);
    EXPECT_LE(n, span / 200ms + 1) << "rate-limited";
}

TEST_F(InotifyWakeTest, AWatchReplacedOrEndedCallsNothingMore) {
    InotifyStateWake watch(dispatcher);
    const fs::path other = dir_ / "other";
    fs::create_directories(other);
    std::atomic<int> first{0};
    watch.Watch(dir_.string(), [&] { ++first; });
    watch.Watch(other.string(), [&] { ++wakes; });
    Touch(dir_ / "1");
    EXPECT_EQ(WakesWithin(600ms), 0);
    Touch(other / "1");
    EXPECT_TRUE(WokenWithin(5s));
    watch.Watch("", {});
    Touch(other / "2");
    EXPECT_EQ(WakesWithin(600ms), 0);
    EXPECT_EQ(first, 0);
}

TEST_F(InotifyWakeTest, AFolderThatComesLaterIsWatchedOnceItIsThere) {
    // smbd makes its lock folder's entries when it starts, perhaps after Vantry.
    InotifyStateWake watch(dispatcher);
    const fs::path later = dir_ / "msg.lock";
    watch.Watch(later.string(), [&] { ++wakes; });
    EXPECT_EQ(WakesWithin(300ms), 0);
    fs::create_directories(later);
    EXPECT_TRUE(WokenWithin(5s)) << "found again within its retry";
    WakesWithin(1500ms);
    Touch(later / "1");
    EXPECT_TRUE(WokenWithin(5s));
    // Removed (smbd stopped and its folders cleaned) and made again.
    fs::remove_all(later);
    WakesWithin(300ms);
    fs::create_directories(later);
    WakesWithin(1500ms);
    Touch(later / "2");
    EXPECT_TRUE(WokenWithin(5s));
}

}  // namespace
}  // namespace vantry::test
