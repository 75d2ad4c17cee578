// Handing work from workers to the main thread, and waiting for workers without deadlock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/Worker.h"
#include "platform/Dispatcher.h"

namespace vantry::test {
namespace {

TEST(DispatcherTest, PostedWorkRunsOnTheMainThreadInOrder) {
    Dispatcher d;
    std::vector<int> order;
    std::thread::id ranOn;
    std::thread t([&] {
        for (int i = 0; i < 3; ++i) {
            d.Post([&, i] {
                order.push_back(i);
                ranOn = std::this_thread::get_id();
            });
        }
    });
    t.join();
    EXPECT_TRUE(order.empty()) << "nothing runs before the main thread drains";
    EXPECT_EQ(d.Drain(), 3);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(d.Drain(), 0);
}

TEST(DispatcherTest, WakeHookIsCalledForEveryPost) {
    Dispatcher d;
    std::atomic<int> wakes{0};
    d.SetWakeHook([&] { wakes.fetch_add(1); });
    std::thread t([&] { d.Post([] {}); });
    t.join();
    d.Post([] {});
    EXPECT_EQ(wakes.load(), 2);
    d.Drain();
}

TEST(DispatcherTest, InvokeOnTheMainThreadRunsAtOnce) {
    Dispatcher d;
    bool ran = false;
    d.Invoke([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(WorkerTest, MainThreadWaitingForAWorkerStillRunsWhatTheWorkerHandsOver) {
    // The worker stores its result through the main thread and waits for that; the main thread
    // meanwhile waits for the worker. Without draining during the wait this would deadlock.
    Dispatcher d;
    std::string stored;
    Worker w([&](Worker&) { d.Invoke([&] { stored = "10.0.0.9"; }); });
    w.Start();
    w.WaitFor(d);
    EXPECT_TRUE(w.Finished());
    EXPECT_EQ(stored, "10.0.0.9");
}

TEST(WorkerTest, TerminateIsARequestTheBodySees) {
    Dispatcher d;
    std::atomic<bool> sawStop{false};
    Worker w([&](Worker& self) {
        for (int i = 0; i < 5000 && !self.Terminated(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawStop = self.Terminated();
    });
    w.Start();
    w.Terminate();
    w.WaitFor(d);
    EXPECT_TRUE(sawStop.load());
}

TEST(WorkerTest, ManyWorkersHandOverConcurrently) {
    Dispatcher d;
    int total = 0;  // touched on the main thread only
    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < 8; ++i) {
        workers.push_back(std::make_unique<Worker>([&](Worker&) {
            for (int k = 0; k < 50; ++k)
                d.Post([&] { ++total; });
        }));
        workers.back()->Start();
    }
    for (auto& w : workers)
        w->WaitFor(d);
    d.Drain();
    EXPECT_EQ(total, 400);
}

TEST(WorkerTest, ClosedDispatcherReleasesAWorkerWaitingForTheMainThread) {
    Dispatcher d;
    std::atomic<bool> returned{false};
    auto w = std::make_unique<Worker>([&](Worker&) {
        d.Invoke([] {});
        returned = true;
    });
    w->Start();
    d.Close();
    w.reset();  // joins; would hang if Invoke still waited
    EXPECT_TRUE(returned.load());
    d.Post([] { FAIL() << "work posted after the end never runs"; });
    EXPECT_EQ(d.Drain(), 0);
}

// One thread runs every task in the order given; the main thread waiting for them still runs
// what they hand over, and a task given just before the thread goes still runs.
TEST(TaskThreadTest, TasksRunInOrderOnOneThreadAndAreWaitedFor) {
    Dispatcher dispatch;
    std::vector<int> ran;  // written by the tasks, one after another
    std::vector<std::thread::id> on;
    std::vector<int> handedOver;
    {
        TaskThread thread;
        for (int i = 0; i < 5; ++i) {
            thread.Run([&, i] {
                ran.push_back(i);
                on.push_back(std::this_thread::get_id());
                dispatch.Invoke([&, i] { handedOver.push_back(i); });
            });
        }
        thread.WaitFor(dispatch);
        EXPECT_FALSE(thread.Busy());
        EXPECT_EQ(handedOver, (std::vector<int>{0, 1, 2, 3, 4}));
        thread.Run([&] { ran.push_back(5); });
    }
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    ASSERT_EQ(on.size(), 5u);
    for (const auto& id : on) {
        EXPECT_EQ(id, on.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(WorkerTest, NeverStartedWorkerNeedsNoWait) {
    Dispatcher d;
    Worker w([](Worker&) {});
    w.WaitFor(d);
    EXPECT_FALSE(w.Finished());
}

}  // namespace
}  // namespace vantry::test
