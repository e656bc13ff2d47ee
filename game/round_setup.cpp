#include "console/numbers.h"
#include "console/screen.h"
#include "console/text_output.h"
#include "devices/clock.h"
#include "devices/keys.h"
#include "devices/mouse.h"
#include "devices/numeric.h"
#include "devices/tones.h"
#include "game/game_state.h"
#include "game/hud.h"
#include "game/play.h"
#include "game/screens.h"
#include "topscore/topscore.h"

namespace karomix {

namespace {

constexpr int title_colour = 2;
constexpr int credit_colour = 5;
constexpr int top_score_colour = 14;
constexpr int level_colour = 14;
constexpr float gravity_step = 0.00005f;
constexpr float gravity_cap = 0.0005f;

void write_header(System& system) {
    set_text_colour(system, title_colour);
    move_text_cursor(system, 1, 17);
    print_text(system, "K A R O M I X   v1.61m", LineEnd::yes);
    set_text_colour(system, credit_colour);
    move_text_cursor(system, 2, 21);
    print_text(system, "A bouncing-ball game for the PC");
}

void write_top_score_line(System& system, const GameState& state) {
    move_text_cursor(system, 30, 2);
    set_text_colour(system, top_score_colour);
    print_text(system, state.top_name);
    set_text_colour(system, title_colour);
    print_text(system, " had the top score of ");
    set_text_colour(system, top_score_colour);
    print_text(system, state.top_score_text);
    set_text_colour(system, title_colour);
    print_text(system, " at level ");
    set_text_colour(system, top_score_colour);
    print_text(system, state.top_level_text);
}

void write_player_line(System& system, const GameState& state) {
    set_text_colour(system, title_colour);
    move_text_cursor(system, 30, 54);
    print_text(system, concat(system, state.player_name, ", your level is "));
    set_text_colour(system, level_colour);
    // The text form without its sign place: level 3 shows as the digit 3.
    print_text(system, middle_part(system, number_text(state.level), 2, 32767));
}

void draw_hazard_bars(System& system) {
    for (float x = 1; x <= 636; x = x + 4) {
        const float h = next_random(system) * 30;
        fill_box(system, x, 450, x + 3, 450 - h, field::hazard_colour);
    }
}

// Every brick is placed after a reseed from the clock, with a rising sweep
// that sounds whatever the sound switch says.
void place_bricks(System& system, const GameState& state) {
    const float bricks = state.level * 5;
    for (float n = 1; n <= bricks; n = n + 1) {
        reseed_random(system, clock_seconds(system));
        const float bx = next_random(system) * 630;
        // Product and sum are formed with 64-bit significands and rounded once.
        const float by = static_cast<float>(static_cast<long double>(next_random(system)) * 130 + 60);
        fill_box(system, bx, by, bx + 20, by + 5, field::brick_colour);
        for (float f = 135; f <= 255; f = f + 8) {
            play_tone(system, round_to_integer(system, f), 0.1f);
        }
    }
}

void set_gravity(GameState& state) {
    if (state.difficulty == hard_game) {
        state.gravity = state.level * gravity_step;
        if (state.gravity > gravity_cap) state.gravity = gravity_cap;
    }
    if (state.difficulty == easy_game) state.gravity = 0;
}

}  // namespace

void set_up_round(System& system, GameState& state) {
    set_screen_mode(system, Screen::graphics);
    write_header(system);
    load_top_score(system, state.top_name, state.top_score_text, state.top_level_text);
    write_top_score_line(system, state);
    write_player_line(system, state);

    set_text_colour(system, hud::colour);
    move_text_cursor(system, hud::row, hud::sound_column);
    print_text(system, "Sound is ON ");
    show_score(system, state);

    draw_field_frame(system);
    draw_hazard_bars(system);
    place_bricks(system, state);
    set_gravity(state);

    set_text_colour(system, hud::colour);
    move_text_cursor(system, hud::row, hud::gravity_column);
    print_text(system, "Gravity =");
    print_number(system, state.gravity);
    move_text_cursor(system, 14, 25);
    print_text(system, "Standby for round");
    print_number(system, state.level);
    print_text(system, "to begin");
    move_text_cursor(system, hud::row, hud::timer_column);
    print_text(system, "Timer = ");
    print_number(system, state.timer);

    pause(system, 3);
    state.key = poll_key(system);
    move_text_cursor(system, 14, 25);
    print_text(system, Text(33, ' '));

    state.mouse_limit_left = 11;
    state.mouse_limit_top = 200;
    state.mouse_limit_right = 628;
    state.mouse_limit_bottom = 415;
    mouse_set_limits(system, state.mouse_limit_left, state.mouse_limit_top, state.mouse_limit_right,
                     state.mouse_limit_bottom);

    state.ball_x = next_random(system) * 600;
    state.ball_y = 55;
    state.bumper_x = 11;
    state.bumper_y = 60;
    state.bumper_dx = 3;
    const long double direction = integer_part(static_cast<long double>(next_random(system)) * 10);
    state.ball_dx = direction > 5 ? 2.0f : -2.0f;
    state.ball_dy = 2;
    state.tone_ticks = 1;
    state.effect_ticks = 0.1f;
    state.timer = 0;
    state.frame_counter = 0;
    set_text_colour(system, hud::colour);
}

}  // namespace karomix
