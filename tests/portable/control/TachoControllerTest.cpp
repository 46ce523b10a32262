/*
 * Checks TachoController, which moves a speed needle toward a target on a scale that is linear
 * within each decade-like range. The fixture passes the controller a clock that reads `now`, and
 * it uses a manual main loop, so each tick() moves both the controller's clock and its timers by
 * exactly one period. The controller reports to a RecordingController, which keeps the calls as
 * strings and holds a screen state that the tests compare. The tests set a target with setSpeed,
 * tick until the needle rests, and then read the velocity, the displayed speed and the label
 * calls.
 */
#include "portable/control/TachoController.h"

#include "keloCore/System.h"
#include "../model/ModelTestSupport.h"
#include "RecordingController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// A speedometer whose clock moves with the test's main loop.
class TachoTest : public ::testing::Test {
protected:
    void SetUp() override {
        loop = &modeltest::ManualMainLoop::installed();
        controller = std::make_shared<RecordingController>();
        // The lambda captures this, so the controller always sees the fixture's current `now`,
        // which only tick() changes.
        tacho = std::make_shared<TachoController>(controller, [this] { return now; });
    }
    void TearDown() override {
        // Sets a target of 0 and lets the needle settle within 1000 ticks, so no movement is left
        // running after the test.
        tacho->setSpeed(0);
        for (int i = 0; i < 1000 && tacho->isMoving(); ++i)
            tick();
    }
    // One timer period.
    void tick() {
        // The clock and the loop advance by the same amount, so the time the controller reads
        // agrees with the timers that fire.
        now += TachoController::tickSeconds;
        loop->advance(TachoController::tickSeconds);
    }
    // Returns how many ticks the needle needed to rest; the limit turns a needle that never
    // settles into a failed count rather than a hang.
    int ticksUntilRest(int limit = 1000) {
        int ticks = 0;
        while (tacho->isMoving() && ticks < limit) {
            tick();
            ++ticks;
        }
        return ticks;
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> result;
        for (const auto& call : controller->calls)
            if (call.rfind("tachoView_updateLabel", 0) == 0)
                result.push_back(call);
        return result;
    }
    static std::string coresLabel() {
        // The label uses the singular for one core, e.g. "tachoView_updateLabel 1 core true", and
        // the plural otherwise.
        const int cores = kelo::System::cores();
        return "tachoView_updateLabel " + std::to_string(cores) + (cores == 1 ? " core" : " cores") + " true";
    }

    double now = 5000.0;
    modeltest::ManualMainLoop* loop = nullptr;
    std::shared_ptr<RecordingController> controller;
    std::shared_ptr<TachoController> tacho;
};

}  // namespace

TEST(TachoScale, EveryDisplayedStepHasTheSameWidth) {
    struct Case {
        double speed, position;
    };
    // Positions run 1 per unit up to 10, then 10 per position up to 1000, 100 up to 10000 and 1000
    // beyond; e.g. 50 → 10 + 40/10 = 14, 500 → 19 + 400/10 = 59, 2500 → 109 + 1500/100 = 124.
    for (const Case& c : {Case{0, 0}, Case{5, 5}, Case{10, 10}, Case{50, 14}, Case{100, 19}, Case{500, 59},
                          Case{1000, 109}, Case{2500, 124}, Case{10000, 199}, Case{100000, 289}}) {
        SCOPED_TRACE(c.speed);
        EXPECT_DOUBLE_EQ(TachoController::speedToPosition(c.speed), c.position);
        EXPECT_DOUBLE_EQ(TachoController::positionToSpeed(c.position), c.speed);
    }
    // Within a range the scale is linear; the two directions agree in between.
    for (double v : {0.5, 12.5, 999.0, 1234.0, 99999.0, 123456.0})
        EXPECT_NEAR(TachoController::positionToSpeed(TachoController::speedToPosition(v)), v, 1e-9 * v);
}

TEST_F(TachoTest, StartsIdleAndIgnoresUnmeasuredSpeedAtRest) {
    // The needle drawn once at rest, under the plain "Speed" label.
    RecordingController::Screen idle;
    idle.needleRedraws = 1;
    idle.tachoLabel = "Speed";
    EXPECT_EQ(controller->screen, idle);
    // A negative speed means nothing is measured; at rest with target 0 it starts no movement and
    // redraws nothing.
    tacho->setSpeed(-1);
    EXPECT_FALSE(tacho->isMoving());
    tick();
    EXPECT_EQ(controller->screen, idle);
}

TEST_F(TachoTest, RisesLikeASpringSettlesExactlyAndFallsBackGently) {
    // 20 lies in the 10-per-position range: 10 + 10/10 = 11.
    tacho->setSpeed(20);  // position 11
    ASSERT_TRUE(tacho->isMoving());
    tick();
    // From rest the pull is (11 − 0) × 1.5 = 16.5, and the velocity keeps 0.75 of the old value
    // (0) plus 0.25 of the pull.
    EXPECT_DOUBLE_EQ(tacho->velocity(), 0.25 * 16.5);
    // Below 10 the position equals the speed, so this is the needle's position after one tick.
    EXPECT_NEAR(tacho->displayedSpeed(), 0.4125, 1e-9);
    EXPECT_EQ(labels().back(), coresLabel());

    const int risingTicks = ticksUntilRest();
    EXPECT_LT(risingTicks, 1000);
    EXPECT_EQ(tacho->displayedSpeed(), 20.0);
    // Settling ends with an update call to the view, so the final exact value is drawn.
    EXPECT_EQ(controller->calls.back().rfind("tachoView_update", 0), 0u);

    // Nothing measured any more: back to 0, with the weaker pull.
    tacho->setSpeed(-1);
    ASSERT_TRUE(tacho->isMoving());
    tick();
    // Falling toward 0 pulls with 0.75 per position instead of 1.5: (0 − 11) × 0.75 = −8.25, a
    // quarter of which becomes the velocity.
    EXPECT_DOUBLE_EQ(tacho->velocity(), 0.25 * (-11 * 0.75));
    const int fallingTicks = ticksUntilRest();
    EXPECT_LT(fallingTicks, 1000);
    EXPECT_EQ(tacho->displayedSpeed(), 0.0);
    // The label changed side twice: up, then down.
    EXPECT_EQ(labels(), (Calls{"tachoView_updateLabel Speed false", coresLabel(), "tachoView_updateLabel Speed false"}));
}

TEST_F(TachoTest, ANewTargetDuringAMovementKeepsTheVelocity) {
    tacho->setSpeed(500);
    tick();
    tick();
    const double velocity = tacho->velocity();
    const double displayed = tacho->displayedSpeed();
    tacho->setSpeed(50);
    EXPECT_EQ(tacho->velocity(), velocity);
    tick();
    // The pull now points at position 14, from where the needle stands.
    const double pull = std::clamp((14 - TachoController::speedToPosition(displayed)) * 1.5, -100.0, 100.0);
    EXPECT_DOUBLE_EQ(tacho->velocity(), 0.75 * velocity + 0.25 * pull);
    ticksUntilRest();
    EXPECT_EQ(tacho->displayedSpeed(), 50.0);
    // From rest a new movement starts without velocity.
    tacho->setSpeed(60);
    // The velocity is kept only while a movement is under way; a target set at rest starts from
    // zero.
    EXPECT_EQ(tacho->velocity(), 0.0);
}

TEST_F(TachoTest, NumbersForTheViewAroundTheDisplayedSpeed) {
    struct Case {
        double d;
        int current, previous, next;
        double fraction;
    };
    // current is the displayed speed rounded to its step, previous and next are the neighbouring
    // steps, and fraction is (d − current) / step; e.g. 37.4 → 40, (37.4 − 40)/10 = −0.26, and 995
    // → 1000, 990 below, 1100 above, −5/10 = −0.5.
    const Case cases[] = {
        {0, 0, -1, 1, 0},          {0.3, 0, -1, 1, 0.3},           {7.6, 8, 7, 9, -0.4},
        {9.6, 10, 9, 20, -0.4},    {37.4, 40, 30, 50, -0.26},      {995, 1000, 990, 1100, -0.5},
        {1234, 1200, 1100, 1300, 0.34}, {10400, 10000, 9900, 11000, 0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d);
        // Drive the needle to the value and let it settle there.
        tacho->setSpeed(c.d);
        // A larger limit than the default, since some cases lie far up the scale.
        ticksUntilRest(100000);
        ASSERT_EQ(tacho->displayedSpeed(), c.d);
        // Sentinel values, so an output the call leaves unwritten fails the checks.
        double fraction = 99;
        int current = -99, previous = -99, next = -99;
        EXPECT_EQ(tacho->displayedSpeed(fraction, current, previous, next), c.d);
        EXPECT_EQ(current, c.current);
        EXPECT_EQ(previous, c.previous);
        EXPECT_EQ(next, c.next);
        EXPECT_NEAR(fraction, c.fraction, 1e-9);
    }
}
