#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "console/screen.h"
#include "context/system.h"
#include "devices/tones.h"
#include "game/game_state.h"
#include "game/game_test_support.h"
#include "game/screens.h"
#include "machine/machine.h"
#include "process/fatal.h"

namespace karomix {
namespace {

using testing::place;
using testing::screen_row;

// Keeps row 14 as the standby pause shows it.
struct StandbyWatch {
    std::string row;
    std::function<void(machine::Machine&)> look;

    explicit StandbyWatch(System& sys) {
        look = [this, &sys](machine::Machine& m) {
            if (sys.keys.pause_running) {
                row = screen_row(m.display, 14);
            } else {
                m.schedule(m.now() + machine::timer_hz / 20, look);
            }
        };
        sys.machine.schedule(0, look);
    }
    StandbyWatch(const StandbyWatch&) = delete;
    StandbyWatch& operator=(const StandbyWatch&) = delete;

    // Columns 2..79 of the row; columns 1 and 80 hold the frame's sides.
    std::string inside() const { return row.size() > 1 ? row.substr(1, 78) : row; }
};

std::string standby_inside(const std::string& text) {
    std::string expected = place("", 24, text);
    expected.resize(78, ' ');
    return expected;
}

class RoundSetUp : public testing::InFolder {
protected:
    HeadlessSystem sys = make_headless_system();
    GameState state;

    void SetUp() override {
        InFolder::SetUp();
        allocate_tone_queue(sys);
        state.player_name = "Anna";
        state.level = 1;
        state.difficulty = 35;
    }

};

TEST_F(RoundSetUp, StatusLineOfTheHardGameAtLevelThree) {
    state.level = 3;
    set_up_round(sys, state);
    std::string colours;
    std::string expected = place("", 5, "Score = 0");
    expected = place(expected, 26, "Sound is ON");
    expected = place(expected, 42, "Gravity = .00015");
    expected = place(expected, 65, "Timer =  0");
    EXPECT_EQ(screen_row(sys->machine.display, 3, &colours), expected);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != ' ') {
            EXPECT_EQ(colours[i], '4') << i;
        }
    }
}

TEST_F(RoundSetUp, HeaderTopScoreAndPlayerLines) {
    set_up_round(sys, state);
    const auto& display = sys->machine.display;
    EXPECT_EQ(screen_row(display, 1), place("", 17, "K A R O M I X   v1.61m"));
    std::string colours;
    const std::string row30 = screen_row(display, 30, &colours);
    EXPECT_EQ(row30, place(place("", 2, "\"Karo\" had the top score of 500 at level 2"), 54, "Anna, your level is 1"));
    // The stored texts in yellow, the words between them in green.
    std::string expected = "0";
    for (auto [text, colour] : {std::pair<std::string, char>{"\"Karo\"", 'E'}, {" had the top score of ", '2'},
                                {"500", 'E'}, {" at level ", '2'}, {"2", 'E'}}) {
        for (char c : text) expected += c == ' ' ? '0' : colour;
    }
    expected.resize(53, '0');
    for (char c : std::string("Anna, your level is ")) expected += c == ' ' ? '0' : '2';
    expected += 'E';
    EXPECT_EQ(colours, expected);
}

TEST_F(RoundSetUp, FirstRoundHazardBarsFollowTheStartingRandomSequence) {
    set_up_round(sys, state);
    // The generator as the machine starts it; nothing reseeds it before the bars.
    std::uint32_t random = 327680;
    const auto& pixels = sys->machine.display.pixels;
    for (int x = 1; x <= 636; x += 4) {
        random = (random * 16598013u + 12820163u) & 0xFFFFFF;
        const float h = static_cast<float>(random) / 16777216.0f * 30;
        const int top = static_cast<int>(std::nearbyint(450 - h));
        for (int column = x; column <= x + 3; ++column) {
            SCOPED_TRACE(column);
            for (int y = 420; y <= 450; ++y) {
                ASSERT_EQ(pixels[y * 640 + column], y >= top ? 1 : 0) << y;
            }
        }
    }
}

TEST_F(RoundSetUp, LevelTimesFiveBricksEachWithItsSweep) {
    for (float level : {1.0f, 4.0f}) {
        SCOPED_TRACE(level);
        HeadlessSystem fresh = make_headless_system();
        allocate_tone_queue(fresh);
        state.level = level;
        set_up_round(fresh, state);
        int sweeps = 0;
        for (const auto& change : fresh->machine.speaker.changes) {
            if (change.on && change.divisor == 1193180 / 135) ++sweeps;
        }
        EXPECT_EQ(sweeps, static_cast<int>(level) * 5);
    }
}

TEST_F(RoundSetUp, StandbyMessageShowsDuringThePauseAndIsWipedAfter) {
    state.level = 2;
    StandbyWatch standby(sys);
    set_up_round(sys, state);
    EXPECT_EQ(standby.inside(), standby_inside("Standby for round 2 to begin"));
    EXPECT_EQ(screen_row(sys->machine.display, 14).substr(1, 78), std::string(78, ' '));
    for (int x = 192; x <= 455; ++x) EXPECT_EQ(sys->machine.display.pixels[215 * 640 + x], 0) << x;
}

TEST_F(RoundSetUp, GravityOfTheHardGameAndTheEasyGame) {
    struct Case {
        float level;
        float difficulty;
        float gravity;
        const char* text;
        const char* standby;
    };
    const Case cases[] = {
        {1, 35, 0.00005f, "Gravity = .00005", "Standby for round 1 to begin"},
        {3, 35, 3 * 0.00005f, "Gravity = .00015", "Standby for round 3 to begin"},
        {10, 35, 10 * 0.00005f, "Gravity = .0005", "Standby for round 10 to begin"},  // just below the cap
        {11, 35, 0.0005f, "Gravity = .0005", "Standby for round 11 to begin"},
        {3, 18, 0, "Gravity = 0", "Standby for round 3 to begin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        HeadlessSystem fresh = make_headless_system();
        allocate_tone_queue(fresh);
        GameState round;
        round.player_name = "Al";
        round.level = c.level;
        round.difficulty = c.difficulty;
        StandbyWatch standby(fresh);
        set_up_round(fresh, round);
        EXPECT_EQ(standby.inside(), standby_inside(c.standby));
        EXPECT_EQ(round.gravity, c.gravity);
        EXPECT_EQ(screen_row(fresh->machine.display, 3).substr(41, std::string(c.text).size()), c.text);
    }
    EXPECT_LT(10 * 0.00005f, 0.0005f);
}

TEST_F(RoundSetUp, StartValuesOfTheRoundAndTheMouseLimits) {
    state.pull = 0.25f;
    state.timer = 37;  // left from a game abandoned with Q
    set_up_round(sys, state);
    EXPECT_EQ(state.ball_y, 55);
    EXPECT_EQ(state.bumper_x, 11);
    EXPECT_EQ(state.bumper_y, 60);
    EXPECT_EQ(state.bumper_dx, 3);
    EXPECT_EQ(state.ball_dy, 2);
    EXPECT_TRUE(state.ball_dx == 2 || state.ball_dx == -2);
    EXPECT_EQ(state.tone_ticks, 1);
    EXPECT_EQ(state.effect_ticks, 0.1f);
    EXPECT_EQ(state.timer, 0);
    EXPECT_EQ(state.pull, 0.25f);  // kept from the round before
    machine::mouse_host_move(sys->machine, 0, 0);
    EXPECT_EQ(sys->machine.mouse.x, 11);
    EXPECT_EQ(sys->machine.mouse.y, 200);
    machine::mouse_host_move(sys->machine, 700, 479);
    EXPECT_EQ(sys->machine.mouse.x, 628);
    EXPECT_EQ(sys->machine.mouse.y, 415);
}

TEST_F(RoundSetUp, TimerTextShowsTheValueLeftByTheGameBefore) {
    state.timer = 37;
    set_up_round(sys, state);
    EXPECT_EQ(screen_row(sys->machine.display, 3).substr(64), "Timer =  37");
}

TEST_F(RoundSetUp, LongNameAtLevelTenScrollsTheLevelTextToRow29) {
    state.player_name = "Abcdefghij";
    state.level = 10;
    set_up_round(sys, state);
    const auto& display = sys->machine.display;
    EXPECT_EQ(screen_row(display, 30).substr(53), "Abcdefghij, your level is");
    // The level text went to row 29, columns 1-2, in yellow (the frame and the
    // bars drawn later cross those cells); nothing yellow is left on row 30.
    int yellow_on_29 = 0, yellow_on_30 = 0;
    for (int y = 448; y < 464; ++y) {
        for (int x = 0; x < 16; ++x) yellow_on_29 += display.pixels[y * 640 + x] == 14;
    }
    for (int y = 464; y < 480; ++y) {
        for (int x = 53 * 8; x < 640; ++x) yellow_on_30 += display.pixels[y * 640 + x] == 14;
    }
    EXPECT_GT(yellow_on_29, 10);
    EXPECT_EQ(yellow_on_30, 0);
    // Rows 1 to 29 moved up by one before the status line was written: the
    // title is gone, the credit line stands on row 1.
    EXPECT_EQ(screen_row(display, 1).find("K A R O M I X"), std::string::npos);
    EXPECT_EQ(screen_row(display, 1).substr(0, 20), std::string(20, ' '));
    EXPECT_NE(screen_row(display, 1), "");
    EXPECT_EQ(screen_row(display, 3).substr(4, 9), "Score = 0");
}

TEST_F(RoundSetUp, MissingTopScoreFileEndsWithFileNotFound) {
    std::filesystem::remove("topscore.dat");
    sys->process.output_redirected = true;
    sys->machine.dos.standard_output.is_console = false;
    EXPECT_THROW(set_up_round(sys, state), ProcessExit);
    EXPECT_NE(sys->machine.dos.standard_output.bytes.find("File not found in module KAROM161"), std::string::npos);
}

}  // namespace
}  // namespace karomix
