#include <gtest/gtest.h>

#include "console/screen.h"
#include "console/text_output.h"
#include "context/system.h"
#include "devices/tones.h"
#include "game/game_state.h"
#include "game/game_test_support.h"
#include "game/screens.h"
#include "machine/host_keys.h"
#include "machine/machine.h"
#include "process/fatal.h"

namespace karomix {
namespace {

using testing::place;
using testing::screen_row;

class RoundEnd : public testing::InFolder {
protected:
    HeadlessSystem sys = make_headless_system();
    GameState state;

    void SetUp() override {
        InFolder::SetUp();
        allocate_tone_queue(sys);
        set_screen_mode(sys, Screen::graphics);
        state.player_name = "Anna";
        state.score = 1240;
        state.level = 2;
        state.timer = 60;
        state.top_score_text = "500";
    }

    void press_at(double seconds, machine::HostKey key) {
        sys->machine.schedule(machine::counts_from_seconds(seconds),
                              [key](machine::Machine& m) { machine::host_key_down(m, key); });
        sys->machine.schedule(machine::counts_from_seconds(seconds + 0.05),
                              [key](machine::Machine& m) { machine::host_key_up(m, key); });
    }
};

TEST_F(RoundEnd, CompletedRoundAsksToContinueAndYHeldDownContinues) {
    sys->machine.keyboard_controller.last_byte = 21;  // Y is held
    set_text_colour(sys, 4);
    EXPECT_EQ(complete_round(sys, state), Answer::yes);
    EXPECT_EQ(state.level, 3);
    EXPECT_EQ(state.timer, 0);
    EXPECT_EQ(state.score, 1240);
    EXPECT_EQ(state.key, "y");
    // The falling sweep, then the cleared screen and the continue at once.
    EXPECT_EQ(screen_row(sys->machine.display, 12), "");
    int sweep = 0;
    for (const auto& change : sys->machine.speaker.changes) sweep += change.on;
    EXPECT_EQ(sweep, 25);
}

TEST_F(RoundEnd, CompletedRoundTextsAndTheNAnswer) {
    set_text_colour(sys, 4);
    press_at(1.0, machine::HostKey::n);
    std::string rows[2];
    sys->machine.schedule(machine::counts_from_seconds(0.9), [&](machine::Machine& m) {
        rows[0] = screen_row(m.display, 12);
        rows[1] = screen_row(m.display, 13);
    });
    EXPECT_EQ(complete_round(sys, state), Answer::no);
    EXPECT_EQ(rows[0], "You have completed this round with a score of 1240 points at level 2");
    EXPECT_EQ(rows[1], "Do you wish to reset timer and continue with this game (Y/N)?");
    EXPECT_EQ(state.level, 2);
    EXPECT_EQ(state.key, "n");
}

TEST_F(RoundEnd, TypedYThatIsNoLongerTheLastByteIsOnlyDrained) {
    // y pressed and released before the question: its release is the last byte.
    press_at(0.01, machine::HostKey::y);
    press_at(2.0, machine::HostKey::n);
    EXPECT_EQ(complete_round(sys, state), Answer::no);
    EXPECT_GE(sys->machine.now(), machine::counts_from_seconds(2.0));
    EXPECT_TRUE(sys->machine.bios_keyboard.empty());
}

TEST_F(RoundEnd, PlayAgainPromptRepeatsUntilYOrN) {
    press_at(0.5, machine::HostKey::x);
    press_at(1.0, machine::HostKey::y);
    std::string prompt;
    sys->machine.schedule(machine::counts_from_seconds(0.7), [&](machine::Machine& m) {
        prompt = screen_row(m.display, 12);
    });
    EXPECT_EQ(ask_play_again(sys, state), Answer::yes);
    EXPECT_EQ(prompt, place("", 20, "Do you wish to play another game (Y,N)?"));
    EXPECT_EQ(state.score, 0);
    EXPECT_EQ(state.level, 1);
    EXPECT_EQ(state.player_name, "Anna");
    EXPECT_EQ(read("topscore.dat"), "\"Karo\"\r\n500\r\n2\r\n");  // the abandoned game is not saved
}

TEST_F(RoundEnd, PlayAgainNLeadsToTheFarewell) {
    press_at(0.5, machine::HostKey::n);
    EXPECT_EQ(ask_play_again(sys, state), Answer::no);
    EXPECT_EQ(state.score, 1240);
}

TEST_F(RoundEnd, FarewellSavesOnlyAStrictlyBetterScore) {
    struct Case {
        const char* stored_score;
        float score;
        bool saves;
        const char* saved;
    };
    const Case cases[] = {
        {"500", 1240, true, "\"Anna\"\r\n1240\r\n2\r\n"},
        {"1240", 1240, false, nullptr},
        {"abc", 10, true, "\"Anna\"\r\n10\r\n2\r\n"},
        {"abc", 0, false, nullptr},
        {"-200", -100, true, "\"Anna\"\r\n-100\r\n2\r\n"},
        {"0", -100, false, nullptr},
        {" 1240 ", 1250, true, "\"Anna\"\r\n1250\r\n2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored_score);
        // The record on disk is still the one the game read.
        const std::string stored = "\"Karo\"\r\n" + std::string(c.stored_score) + "\r\n2\r\n";
        write("topscore.dat", stored);
        HeadlessSystem fresh = make_headless_system();
        allocate_tone_queue(fresh);
        set_screen_mode(fresh, Screen::graphics);
        GameState farewell = state;
        farewell.top_score_text = c.stored_score;
        farewell.score = c.score;
        std::string thanks;
        fresh->machine.schedule(machine::counts_from_seconds(1), [&](machine::Machine& m) {
            thanks = screen_row(m.display, 12);
        });
        EXPECT_THROW(say_farewell(fresh, farewell), ProcessExit);
        EXPECT_EQ(thanks, place("", 8, "Thanks for playing KAROMIX v1.61m, hope you play again soon!!!!"));
        EXPECT_EQ(read("topscore.dat"), c.saves ? std::string(c.saved) : stored);
        // The 8-second pause, then the text screen.
        EXPECT_GE(fresh->machine.now(), machine::counts_from_seconds(7.9));
        EXPECT_EQ(fresh->machine.display.mode, machine::VideoMode::text_80x25);
    }
}

}  // namespace
}  // namespace karomix
