// SONELLO_THREADED_TEST
#include "portable/control/DisplayMessageScheduler.h"

#include "keloCore/CoreMainLoop.h"
#include "portable/control/DisplayMessage.h"
#include "portable/control/DisplayProgress.h"
#include "RecordingController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

kelo::CoreMainLoop& loop() {
    return kelo::CoreMainLoop::instance();
}

using Lines = std::vector<std::string>;

std::shared_ptr<DisplayMessage> message(const char* line1, int priority, double delay = 0,
                                        std::shared_ptr<DisplayProgress> progress = nullptr) {
    return std::make_shared<DisplayMessage>(kelo::String(line1), kelo::String(""), std::move(progress), priority,
                                            delay);
}

// A scheduler on a clock the test moves. On the main thread its posted
// updates run at once; the test plays the update timer by advancing the
// clock and updating.
class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        scheduler = std::make_shared<DisplayMessageScheduler>([this] { return now.load(); });
        controller = std::make_shared<RecordingController>();
        scheduler->setController(controller);
        controller->messages.clear();
        controller->progresses.clear();
        controller->calls.clear();
        added.clear();
    }
    void TearDown() override {
        // Take everything back so that no update timer outlives the test.
        for (const auto& m : added)
            scheduler->removeMessage(m);
        EXPECT_FALSE(controller->calledOffTheMainThread);
    }
    std::shared_ptr<DisplayMessage> add(const char* line1, int priority, double delay = 0,
                                        std::shared_ptr<DisplayProgress> progress = nullptr) {
        auto m = message(line1, priority, delay, std::move(progress));
        added.push_back(m);
        scheduler->addMessage(m);
        return m;
    }
    // What the update timer does when it fires `seconds` later.
    void advance(double seconds) {
        now = now + seconds;
        scheduler->_privateUpdateOnMainThread(nullptr);
    }

    std::atomic<double> now{1000.0};  // steps below are exact binary fractions
    std::shared_ptr<DisplayMessageScheduler> scheduler;
    std::shared_ptr<RecordingController> controller;
    std::vector<std::shared_ptr<DisplayMessage>> added;
};

}  // namespace

TEST_F(SchedulerTest, HighestPriorityRotatesEveryTwoSecondsThenLowerPriorityShows) {
    auto a = add("A", 3);
    auto b = add("B", 3);
    auto c = add("C", 2);
    EXPECT_EQ(controller->shownLines(), Lines{"A"});
    advance(0.25);  // B and C, added in the same instant, are due now
    advance(1.5);   // A has been shown for 1.75 s
    EXPECT_EQ(controller->shownLines(), Lines{"A"});
    advance(0.25);
    EXPECT_EQ(controller->shownLines(), (Lines{"A", "B"}));
    advance(2.0);
    advance(2.0);
    EXPECT_EQ(controller->shownLines(), (Lines{"A", "B", "A", "B"}));
    scheduler->removeMessage(a);
    scheduler->removeMessage(b);
    EXPECT_EQ(controller->shownLines(), (Lines{"A", "B", "A", "B", "C"}));
    advance(2.0);  // a single message does not rotate
    scheduler->removeMessage(c);
    EXPECT_EQ(controller->shownLines(), (Lines{"A", "B", "A", "B", "C", "-"}));
}

TEST_F(SchedulerTest, HigherPriorityInterruptsAndTheRotationRestartsAtItsFirstMessage) {
    add("A", 2);
    add("B", 2);
    advance(0.25);
    advance(2.0);
    ASSERT_EQ(controller->shownLines(), (Lines{"A", "B"}));
    auto urgent = add("U", 5);
    EXPECT_EQ(controller->shownLines(), (Lines{"A", "B", "U"}));
    advance(2.5);  // alone at its priority: stays
    scheduler->removeMessage(urgent);
    EXPECT_EQ(controller->shownLines(), (Lines{"A", "B", "U", "A"}));
}

TEST_F(SchedulerTest, MessagesAddedTogetherWithADelayWaitAndShowInTheOrderAdded) {
    add("first", 3, 1.0);
    add("second", 3, 1.0);
    EXPECT_EQ(controller->shownLines(), Lines{});
    advance(0.5);
    EXPECT_EQ(controller->shownLines(), Lines{});
    advance(0.5);  // the first one's time; the second waits 0.001 s more
    EXPECT_EQ(controller->shownLines(), Lines{"first"});
    advance(0.0625);
    advance(2.0);
    EXPECT_EQ(controller->shownLines(), (Lines{"first", "second"}));
}

TEST_F(SchedulerTest, RemovingAWaitingMessageKeepsItFromEverShowing) {
    auto later = add("later", 3, 5.0);
    add("now", 1);
    scheduler->removeMessage(later);
    advance(10.0);
    EXPECT_EQ(controller->shownLines(), Lines{"now"});
}

// Three messages rotate; removing messages keeps the rotation in order.
TEST_F(SchedulerTest, RemovingMessagesOfARotationKeepsItsOrder) {
    struct Case {
        const char* name;
        int shownBefore;      // rotation steps before the removal: shows A, B or C
        int removed;          // index of the removed message
        Lines after;          // shown at once, then after one and two rotations
    };
    const Case cases[] = {
        {"shown first is removed", 0, 0, {"B", "C", "B"}},
        {"shown middle is removed", 1, 1, {"C", "A", "C"}},
        {"shown last is removed", 2, 2, {"A", "B", "A"}},
        {"earlier one is removed", 1, 0, {"C", "B", "C"}},
        {"later one is removed", 1, 2, {"A", "B", "A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::vector<std::shared_ptr<DisplayMessage>> three{add("A", 3), add("B", 3), add("C", 3)};
        advance(0.25);
        for (int i = 0; i < c.shownBefore; ++i)
            advance(2.0);
        advance(1.0);  // well inside the current message's turn
        size_t before = controller->messages.size();
        scheduler->removeMessage(three[c.removed]);
        bool shownWasRemoved = c.removed == c.shownBefore;
        Lines seen;
        if (shownWasRemoved) {
            ASSERT_EQ(controller->messages.size(), before + 1);  // the next one at once
        } else {
            ASSERT_EQ(controller->messages.size(), before);  // nothing changes yet
            advance(1.0);
        }
        seen.push_back(controller->shownLines().back());
        advance(2.0);
        seen.push_back(controller->shownLines().back());
        advance(2.0);
        seen.push_back(controller->shownLines().back());
        EXPECT_EQ(seen, c.after);
        TearDown();
    }
}

TEST_F(SchedulerTest, RemovingAMessageOfAnotherPriorityLeavesTheRotationAlone) {
    auto low = add("low", 1);
    add("A", 3);
    add("B", 3);
    advance(0.25);
    advance(2.0);
    ASSERT_EQ(controller->shownLines().back(), "B");
    size_t shown = controller->messages.size();
    advance(1.0);
    scheduler->removeMessage(low);
    EXPECT_EQ(controller->messages.size(), shown);
    advance(0.5);
    EXPECT_EQ(controller->messages.size(), shown);  // B keeps its full turn
    advance(0.5);
    EXPECT_EQ(controller->shownLines().back(), "A");
}

TEST_F(SchedulerTest, RemovingAnUnknownMessageChangesNothing) {
    add("A", 3);
    scheduler->removeMessage(message("stranger", 3));
    EXPECT_EQ(controller->shownLines(), Lines{"A"});
}

TEST_F(SchedulerTest, ProgressIsShownWithItsMessageAndUpdatedWhileShown) {
    auto p = std::make_shared<DisplayProgress>();
    auto q = std::make_shared<DisplayProgress>();
    auto a = add("A", 3, 0, p);
    ASSERT_EQ(controller->progresses.size(), 1u);
    EXPECT_EQ(controller->progresses[0].progress, p);
    EXPECT_TRUE(controller->progresses[0].restart);

    scheduler->progressHasChanged(p);
    ASSERT_EQ(controller->progresses.size(), 2u);
    EXPECT_EQ(controller->progresses[1].progress, p);
    EXPECT_FALSE(controller->progresses[1].restart);
    scheduler->progressHasChanged(q);  // not on display
    EXPECT_EQ(controller->progresses.size(), 2u);

    // Another message with the same progress: the message changes, the
    // progress display does not restart.
    auto b = add("B", 3, 0, p);
    advance(2.0);
    EXPECT_EQ(controller->shownLines().back(), "B");
    EXPECT_EQ(controller->progresses.size(), 2u);

    auto c = add("C", 4, 0, q);
    ASSERT_EQ(controller->progresses.size(), 3u);
    EXPECT_EQ(controller->progresses[2].progress, q);
    EXPECT_TRUE(controller->progresses[2].restart);

    scheduler->removeMessage(a);
    scheduler->removeMessage(b);
    scheduler->removeMessage(c);
    EXPECT_EQ(controller->shownLines().back(), "-");
    EXPECT_EQ(controller->progresses.back().progress, nullptr);
}

TEST_F(SchedulerTest, ChangedSecondLineIsShownOnlyForTheShownMessage) {
    auto a = add("A", 3);
    auto b = add("B", 1);
    advance(0.25);
    scheduler->messageHasChanged(b);
    EXPECT_EQ(controller->messages.size(), 1u);
    scheduler->messageHasChanged(a);
    EXPECT_EQ(controller->messages.size(), 2u);
    EXPECT_EQ(controller->messages[1].message, a);
}

TEST_F(SchedulerTest, NothingIsShownWithoutControllerAndANewControllerSeesTheCurrentMessage) {
    scheduler->setController(nullptr);
    add("A", 3);
    EXPECT_TRUE(controller->messages.empty());
    auto second = std::make_shared<RecordingController>();
    scheduler->setController(second);
    EXPECT_EQ(second->shownLines(), Lines{"A"});
    EXPECT_TRUE(controller->messages.empty());
    scheduler->setController(controller);
}

// The controller may call back into the scheduler (or wait for a thread
// that does): the scheduler's lock is not held during the call.
TEST_F(SchedulerTest, UserInterfaceCallsHappenOutsideTheSchedulersLock) {
    std::vector<bool> lockWasFree;
    controller->onDisplayMessage = [&] {
        auto probe = std::async(std::launch::async, [&] { scheduler->messageHasChanged(nullptr); });
        lockWasFree.push_back(probe.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
    };
    add("A", 3);
    add("B", 3);
    advance(2.5);
    ASSERT_EQ(lockWasFree.size(), 2u);
    EXPECT_TRUE(lockWasFree[0]);
    EXPECT_TRUE(lockWasFree[1]);
    controller->onDisplayMessage = nullptr;
}

TEST(DisplayMessage, ObjectsWithoutSharedOwnerFail) {
    DisplayMessage onStack(kelo::String("A"), kelo::String("B"), nullptr, 0);
    EXPECT_THROW(onStack.addToScheduler(), std::bad_weak_ptr);
    EXPECT_THROW(onStack.removeFromScheduler(), std::bad_weak_ptr);
    EXPECT_THROW(onStack.changeMessage2(kelo::String("C")), std::bad_weak_ptr);
    EXPECT_EQ(onStack.message2().stdString(), "B");
    DisplayProgress progress;
    EXPECT_THROW(progress.didMakeProgress(1), std::bad_weak_ptr);
    EXPECT_EQ(progress.progress(), 0.0);
}

// The shared scheduler with its real clock and its real timer: two messages
// take turns without anyone updating by hand.
TEST(DisplayMessage, SharedSchedulerRotatesOnItsOwnTimer) {
    auto controller = std::make_shared<RecordingController>();
    auto scheduler = DisplayMessageScheduler::sharedInstance();
    EXPECT_EQ(scheduler, DisplayMessageScheduler::sharedInstance());
    scheduler->setController(controller);
    EXPECT_EQ(controller->shownLines(), Lines{"-"});  // nothing to show yet
    controller->messages.clear();
    auto a = message("A", 3);
    auto b = message("B", 3);
    a->addToScheduler();
    b->addToScheduler();
    a->changeMessage2(kelo::String("second line"));
    ASSERT_TRUE(loop().runUntil([&] {
        auto lines = controller->shownLines();
        return std::find(lines.begin(), lines.end(), "B") != lines.end();
    }));
    auto lines = controller->shownLines();
    EXPECT_EQ(lines.front(), "A");
    EXPECT_EQ(controller->messages[1].line2, "second line");
    a->removeFromScheduler();
    b->removeFromScheduler();
    EXPECT_EQ(controller->shownLines().back(), "-");
    scheduler->setController(nullptr);
}

TEST_F(SchedulerTest, ReportedProgressIsShownAtMostOncePerIntervalAndTheLastReportIsNotLost) {
    auto p = std::make_shared<DisplayProgress>();
    add("A", 3, 0, p);
    const size_t restarted = controller->progresses.size();
    scheduler->progressHasChanged(p);  // the first report is shown at once
    ASSERT_EQ(controller->progresses.size(), restarted + 1);

    // Reports within the interval are held back and shown once, later.
    for (int i = 0; i < 5; ++i)
        scheduler->progressHasChanged(p);
    EXPECT_EQ(controller->progresses.size(), restarted + 1);
    ASSERT_TRUE(loop().runUntil([&] { return controller->progresses.size() == restarted + 2; },
                                std::chrono::seconds(5)));
    EXPECT_EQ(controller->progresses.back().progress, p);
    EXPECT_FALSE(controller->progresses.back().restart);
    loop().runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(controller->progresses.size(), restarted + 2);

    // Once the interval has passed, a report is shown at once again.
    now = now + DisplayMessageScheduler::progressIntervalSeconds;
    scheduler->progressHasChanged(p);
    EXPECT_EQ(controller->progresses.size(), restarted + 3);
    // A new message's progress restarts the display at once, whatever the interval.
    auto q = std::make_shared<DisplayProgress>();
    add("B", 4, 0, q);
    ASSERT_EQ(controller->progresses.size(), restarted + 4);
    EXPECT_TRUE(controller->progresses.back().restart);
}

// Workers add, change, remove messages and make progress while the main
// thread serves the display.
TEST(DisplayMessage, WorkersChangeMessagesWhileTheMainThreadDisplays) {
    auto controller = std::make_shared<RecordingController>();
    auto scheduler = DisplayMessageScheduler::sharedInstance();
    scheduler->setController(controller);
    auto progress = std::make_shared<DisplayProgress>();
    progress->addExpectedProgress(4 * 200);
    auto overall = std::make_shared<DisplayMessage>(kelo::String("Processing"), kelo::String(""), progress, 2);
    overall->addToScheduler();
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&, w] {
            auto mine = std::make_shared<DisplayMessage>(kelo::String("Worker"), kelo::String(""), progress, 3);
            for (int i = 0; i < 200; ++i) {
                if (i % 50 == 0)
                    mine->addToScheduler();
                mine->changeMessage2(kelo::String(std::to_string(w) + "/" + std::to_string(i)));
                progress->didMakeProgress(1);
                if (i % 50 == 49)
                    mine->removeFromScheduler();
            }
            ++finished;
        });
    ASSERT_TRUE(loop().runUntil([&] { return finished == 4; }));
    for (auto& t : workers)
        t.join();
    overall->removeFromScheduler();
    loop().runUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(progress->progress(), 1.0);
    EXPECT_FALSE(controller->calledOffTheMainThread);
    ASSERT_FALSE(controller->messages.empty());
    EXPECT_EQ(controller->messages.back().message, nullptr);
    scheduler->setController(nullptr);
}
