#include "console/numbers.h"
#include "console/screen.h"
#include "console/text_output.h"
#include "devices/clock.h"
#include "devices/keys.h"
#include "devices/numeric.h"
#include "devices/tones.h"
#include "game/game_state.h"
#include "game/screens.h"
#include "machine/machine.h"
#include "process/fatal.h"
#include "context/system.h"
#include "topscore/topscore.h"

namespace karomix {

namespace {

constexpr std::int16_t y_make_code = 21;
constexpr std::int16_t n_make_code = 49;

}  // namespace

Answer complete_round(System& system, GameState& state) {
    // A falling sweep from 254 Hz down to 158 Hz that ignores the sound switch.
    for (float i = 1; i <= 97; i = i + 4) {
        play_tone(system, round_to_integer(system, 255.0L - i), 0.1f);
    }
    clear_screen(system);
    move_text_cursor(system, 12, 1);
    print_text(system, "You have completed this round with a score of");
    print_number(system, state.score);
    print_text(system, "points at level");
    print_number(system, state.level, LineEnd::yes);
    print_text(system, "Do you wish to reset timer and continue with this game (Y/N)?", LineEnd::yes);

    // A short busy count whose length depends on the processor.
    system.machine.spend(machine::Cost::loop_iteration, 1000);

    // The answer is the controller's last byte; typed characters are only drained.
    do {
        state.scan = to_single(read_scan_port(system));
        state.key = poll_key(system);
    } while (state.scan != y_make_code && state.scan != n_make_code);
    if (state.scan == y_make_code) state.key = Text(1, 'y');
    if (state.scan == n_make_code) state.key = Text(1, 'n');

    if (state.key == "y") {
        state.timer = 0;
        state.level = state.level + 1;
        clear_screen(system);
        return Answer::yes;
    }
    return Answer::no;
}

Answer ask_play_again(System& system, GameState& state) {
    for (;;) {
        clear_screen(system);
        set_text_colour(system, 6);
        move_text_cursor(system, 12, 20);
        print_text(system, "Do you wish to play another game (Y,N)?", LineEnd::yes);
        do {
            state.key = poll_key(system);
        } while (state.key.empty());
        clear_screen(system);
        if (state.key == "Y" || state.key == "y") {
            state.score = 0;
            state.level = 1;
            return Answer::yes;
        }
        if (state.key == "N" || state.key == "n") return Answer::no;
    }
}

void say_farewell(System& system, GameState& state) {
    clear_screen(system);
    set_text_colour(system, 2);
    move_text_cursor(system, 12, 8);
    print_text(system, "Thanks for playing KAROMIX v1.61m, hope you play again soon!!!!", LineEnd::yes);
    // Only a strictly better score replaces the stored one, and only while it
    // still beats the one on disk.
    if (static_cast<double>(state.score) > text_value(system, state.top_score_text)) {
        save_better_top_score(system, state.player_name, state.score, state.level);
    }
    pause(system, 8);
    set_screen_mode(system, Screen::text);
    end_program(system);
}

}  // namespace karomix
