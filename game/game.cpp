#include "game/game.h"

#include "console/line_input.h"
#include "console/numbers.h"
#include "console/screen.h"
#include "console/text_output.h"
#include "devices/clock.h"
#include "devices/keys.h"
#include "devices/mouse.h"
#include "game/game_state.h"
#include "game/play.h"
#include "game/screens.h"
#include "process/command.h"
#include "process/fatal.h"

namespace karomix {

namespace {

constexpr std::int16_t longest_name = 10;

void run_intro(System& system, GameState& state) {
    run_command(system, "opening.com");
    pause(system, 4);
    for (int i = 0; i < 10; ++i) state.key = poll_key(system);
    clear_screen(system);
    state.level = 1;
}

// A name must start with a character of code 65..122; a lower-case first letter is raised.
void enter_name(System& system, GameState& state) {
    for (;;) {
        move_text_cursor(system, 14, 12);
        set_text_colour(system, 9);
        print_text(system, "Please enter your first name for the records - ");
        set_text_colour(system, 2);
        state.player_name = read_line(system, "", false);
        if (state.player_name.empty()) state.player_name = "anonymous";
        if (text_length(state.player_name) > longest_name) {
            state.player_name = left_part(system, state.player_name, longest_name);
        }
        const std::int16_t c = code_of(system, state.player_name);
        if (c < 65 || c > 122) continue;
        if (c >= 97) {
            state.player_name = concat(system, char_of(system, static_cast<std::int16_t>(c - 32)),
                                       middle_part(system, state.player_name, 2, 32767));
        }
        return;
    }
}

void check_mouse(System& system, GameState& state) {
    mouse_reset(system, state.mouse_button_count);
    clear_screen(system);
    move_text_cursor(system, 14, 18);
    if (state.mouse_button_count != 0) {
        print_text(system, "A mouse with ");
        print_number(system, state.mouse_button_count);
        print_text(system, " buttons was detected.", LineEnd::yes);
        pause(system, 2);
        return;
    }
    print_text(system, "Sorry, could not find a mouse on this system. Returning to DOS...", LineEnd::yes);
    pause(system, 4);
    set_screen_mode(system, Screen::text);
    end_program(system);
}

// Polls the button state, not presses: a button already held is taken at once.
void choose_difficulty(System& system, GameState& state) {
    clear_screen(system);
    move_text_cursor(system, 13, 12);
    set_text_colour(system, 6);
    print_text(system, "Press the left button for an EASY game, or the right button for HARD game.", LineEnd::yes);
    do {
        mouse_buttons(system, state.left_down, state.right_down);
    } while (state.left_down == 0 && state.right_down == 0);
    if (state.left_down != 0) state.difficulty = easy_game;
    if (state.right_down != 0) state.difficulty = hard_game;
}

}  // namespace

void run_game_flow(System& system, GameState& state) {
    enum class Next { round_setup, round_complete, play_again };
    Next next = Next::round_setup;
    for (;;) {
        switch (next) {
        case Next::round_setup:
            set_up_round(system, state);
            next = run_frame_loop(system, state) == RoundOutcome::timer_ran_out ? Next::round_complete
                                                                                 : Next::play_again;
            break;
        case Next::round_complete:
            next = complete_round(system, state) == Answer::yes ? Next::round_setup : Next::play_again;
            break;
        case Next::play_again:
            if (ask_play_again(system, state) == Answer::no) say_farewell(system, state);
            next = Next::round_setup;
            break;
        }
    }
}

void play_game(System& system, GameState& state) {
    run_intro(system, state);
    enter_name(system, state);
    check_mouse(system, state);
    choose_difficulty(system, state);
    run_game_flow(system, state);
}

}  // namespace karomix
