#include <gtest/gtest.h>

#include "console/screen.h"
#include "context/system.h"
#include "devices/tones.h"
#include "game/game_state.h"
#include "game/play.h"
#include "machine/machine.h"

namespace karomix {
namespace {

// A prepared screen: the graphics screen with the frame, nothing else, the
// bumper far from the ball and the paddle parked in a corner.
struct Round {
    HeadlessSystem sys = make_headless_system();
    GameState state;

    Round() {
        set_screen_mode(sys, Screen::graphics);
        draw_box(sys, 0, 50, 639, 451, 2);
        allocate_tone_queue(sys);
        state.ball_x = 300;
        state.ball_y = 300;
        state.ball_dx = 2;
        state.ball_dy = 2;
        state.bumper_x = 500;
        state.bumper_y = 60;
        state.bumper_dx = 3;
        state.tone_ticks = 1;
        state.effect_ticks = 0.1f;
        park_mouse(600, 400);
    }

    void park_mouse(int x, int y) { machine::mouse_host_move(sys->machine, x, y); }

    RoundOutcome frame() {
        RoundOutcome outcome = RoundOutcome::timer_ran_out;
        if (run_frame(sys, state, &outcome)) return RoundOutcome::timer_ran_out;
        EXPECT_EQ(outcome, RoundOutcome::quit_pressed);
        return outcome;
    }

    int pixel(int x, int y) { return sys->machine.display.pixels[y * 640 + x]; }
};

TEST(FrameLoop, BallFallingOntoThePaddleScoresAndBouncesWithThePullCleared) {
    Round round;
    round.state.pull = 0.5f;
    round.state.ball_dy = 1.5f;   // with the pull added this frame the ball moves 2 down
    round.park_mouse(302, 301);   // the paddle will cover y 301..303 under the ball's new centre
    round.frame();
    EXPECT_EQ(round.state.under_ball, 11);
    EXPECT_EQ(round.state.score, 50);
    EXPECT_EQ(round.state.ball_dy, -2);
    EXPECT_EQ(round.state.pull, 0);
}

TEST(FrameLoop, PaddleMovedUnderTheBallCountsInTheSameFrame) {
    Round round;
    round.frame();  // the ball moves to (302, 302), the paddle stays parked
    EXPECT_EQ(round.state.score, 0);
    round.state.pull = 0.25f;
    round.park_mouse(304, 303);  // next centre (304, 304) lies on the paddle drawn at y 303..305
    round.frame();
    EXPECT_EQ(round.state.score, 50);
    EXPECT_EQ(round.state.ball_dy, -2.25f);
    EXPECT_EQ(round.state.pull, 0);
}

TEST(FrameLoop, BrickHitScoresTenAndLeavesYellowSpecksOnTheDiagonals) {
    Round round;
    fill_box(round.sys, 292, 300, 312, 305, 14);
    round.frame();  // centre moves to (302, 302), inside the brick
    EXPECT_EQ(round.state.score, 10);
    EXPECT_EQ(round.state.ball_dy, -2);
    for (auto [dx, dy] : {std::pair{-1, -1}, {1, -1}, {-1, 1}, {1, 1}}) {
        EXPECT_EQ(round.pixel(302 + dx, 302 + dy), 14) << dx << "," << dy;
    }
    EXPECT_EQ(round.pixel(302, 301), 0);  // on the ring of radius 1
    EXPECT_EQ(round.pixel(312, 302), 0);  // on the ring of radius 10
}

TEST(FrameLoop, BumperHitScoresAndLeavesOnlyTheWhiteCentreUntilTheNextFrame) {
    Round round;
    round.state.bumper_x = 297;  // moves to 300 and is drawn over x 290..310, y 60..65
    round.state.ball_x = 298;      // moves to (300, 60), under the bumper
    round.state.ball_y = 58;
    round.frame();
    EXPECT_EQ(round.state.score, 150);
    EXPECT_EQ(round.state.ball_dy, -2);
    EXPECT_EQ(round.pixel(300, 60), 15);
    EXPECT_EQ(round.pixel(301, 60), 0);
    round.frame();  // the bumper's erase box paints the white centre over
    EXPECT_NE(round.pixel(300, 60), 15);
}

TEST(FrameLoop, HazardBarLosesAHundredAndTheFrameIsRedrawn) {
    Round round;
    fill_box(round.sys, 300, 440, 303, 450, 1);
    round.state.ball_x = 300;
    round.state.ball_y = 438;
    round.frame();  // centre (302, 440) is blue before the ball is drawn
    EXPECT_EQ(round.state.score, -100);
    EXPECT_EQ(round.state.ball_dy, -2);
    for (int x = 290; x <= 314; ++x) EXPECT_EQ(round.pixel(x, 451), 2) << x;
}

TEST(FrameLoop, FloorBounceAndHazardInOneFrameCountBothPenalties) {
    Round round;
    fill_box(round.sys, 300, 445, 303, 450, 1);
    round.state.ball_x = 300;
    round.state.ball_y = 447;
    round.frame();  // centre (302, 449): the floor bounce, then the bar under it
    EXPECT_EQ(round.state.score, -110);
    EXPECT_EQ(round.state.ball_dy, 2);
    round.frame();  // 451 is below the floor again
    EXPECT_EQ(round.state.score, -120);
    EXPECT_EQ(round.state.ball_dy, -2);
}

TEST(FrameLoop, QuitIsSeenOnlyWhileItsMakeCodeIsTheLastByte) {
    Round round;
    round.sys->machine.keyboard_controller.last_byte = 16 + 128;
    RoundOutcome outcome{};
    EXPECT_TRUE(run_frame(round.sys, round.state, &outcome));
    round.sys->machine.keyboard_controller.last_byte = 16;
    const float counter = round.state.frame_counter;
    EXPECT_FALSE(run_frame(round.sys, round.state, &outcome));
    EXPECT_EQ(outcome, RoundOutcome::quit_pressed);
    EXPECT_EQ(round.state.frame_counter, counter);  // the timer is not updated in that frame
}

TEST(FrameLoop, TheSKeyTogglesTheSoundAndTheToneLengths) {
    Round round;
    machine::bios_keyboard_store(round.sys->machine, 0x1F73);  // s
    round.frame();
    EXPECT_EQ(round.state.tone_ticks, 0);
    EXPECT_EQ(round.state.effect_ticks, 0);
    machine::bios_keyboard_store(round.sys->machine, 0x1F53);  // S
    round.frame();
    EXPECT_EQ(round.state.tone_ticks, 1);
    EXPECT_EQ(round.state.effect_ticks, 0.1f);
}

TEST(FrameLoop, EasyGameKeepsTheVerticalStepAtTwo) {
    Round round;
    round.park_mouse(320, 300);
    for (int i = 0; i < 3000; ++i) {
        round.frame();
        ASSERT_TRUE(round.state.ball_dy == 2 || round.state.ball_dy == -2) << i;
        ASSERT_TRUE(round.state.ball_dx == 2 || round.state.ball_dx == -2) << i;
    }
}

TEST(FrameLoop, HardGamePullGrowsEveryFrameAndTheDownwardStepIsCappedAtThree) {
    Round round;
    round.state.gravity = 0.0005f;
    round.state.ball_y = 100;
    round.state.ball_dy = 2;
    float pull = 0, dy = 2;
    for (int i = 0; i < 40; ++i) {
        round.frame();
        pull = pull + 0.0005f;
        dy = dy + pull;
        if (dy > 3) dy = 3;
        EXPECT_EQ(round.state.pull, pull);
        EXPECT_EQ(round.state.ball_dy, dy);
    }
    for (int i = 0; i < 40; ++i) round.frame();
    EXPECT_EQ(round.state.ball_dy, 3);
}

TEST(FrameLoop, ARoundLasts7201FramesAndTheTimerFirstReadsSixtyAtCounter7200) {
    Round round;
    round.state.tone_ticks = 0;
    round.state.effect_ticks = 0;
    RoundOutcome outcome{};
    int frames = 0;
    while (run_frame(round.sys, round.state, &outcome)) {
        ++frames;
        ASSERT_LT(round.state.timer, 60);
    }
    EXPECT_EQ(frames + 1, 7201);
    EXPECT_EQ(outcome, RoundOutcome::timer_ran_out);
    EXPECT_EQ(round.state.frame_counter, 7201);
    EXPECT_EQ(round.state.timer, 60);
}

}  // namespace
}  // namespace karomix

namespace karomix {
namespace {

// The emulated processor is calibrated so that an ordinary frame (no bounce,
// no hit, no tone) costs about 1/120 s, the pace the round timer counts in.
TEST(FrameLoopPace, AnOrdinaryFrameCostsAbout120thOfASecond) {
    Round round;
    round.frame();  // the first frame's text is longer ("Timer = 0" over nothing)
    const auto before = round.sys->machine.now();
    constexpr int frames = 50;
    for (int i = 0; i < frames; ++i) round.frame();
    ASSERT_EQ(round.state.score, 0);  // nothing was hit on the way
    const double per_frame = static_cast<double>(round.sys->machine.now() - before) / frames;
    EXPECT_NEAR(per_frame, machine::timer_hz / 120.0, machine::timer_hz / 120.0 * 0.1);
}

}  // namespace
}  // namespace karomix
