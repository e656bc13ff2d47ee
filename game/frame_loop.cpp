#include "console/screen.h"
#include "console/text_output.h"
#include "devices/keys.h"
#include "devices/mouse.h"
#include "devices/numeric.h"
#include "devices/tones.h"
#include "game/game_state.h"
#include "game/hud.h"
#include "game/play.h"

namespace karomix {

namespace {

constexpr std::int16_t q_make_code = 16;
constexpr float frames_per_timer_unit = 120;
constexpr float round_length = 60;

// The helpers pass their caller's place on, so that each step of the frame
// names its own place in an error report.
using Where = std::source_location;

void draw_bumper(System& system, const GameState& state, int colour, Where where = Where::current()) {
    fill_box(system, state.bumper_x - 10, state.bumper_y, state.bumper_x + 10, state.bumper_y + 5, colour, where);
}

void draw_paddle(System& system, const GameState& state, int colour, Where where = Where::current()) {
    fill_box(system, static_cast<float>(state.mouse_x - 10), state.mouse_y, static_cast<float>(state.mouse_x + 10),
             static_cast<float>(state.mouse_y + 2), colour, where);
}

void bounce_tone(System& system, const GameState& state, int frequency, Where where = Where::current()) {
    play_tone(system, static_cast<std::int16_t>(frequency), state.tone_ticks, where);
}

void switch_sound(System& system, GameState& state) {
    state.tone_ticks = state.tone_ticks == 1 ? 0.0f : 1.0f;
    state.effect_ticks = state.effect_ticks == 0.1f ? 0.0f : 0.1f;
    show_sound_state(system, state);
}

}  // namespace

void draw_field_frame(System& system, std::source_location where) {
    draw_box(system, field::left, field::top, field::right, field::bottom, field::frame_colour, where);
}

bool run_frame(System& system, GameState& state, RoundOutcome* outcome) {
    // 1. The pull feeds the downward speed, which alone is capped.
    state.pull = state.pull + state.gravity;
    state.ball_dy = state.ball_dy + state.pull;
    if (state.ball_dy > 3) state.ball_dy = 3;

    // 2-4. Erase the ball and the bumper, move the ball.
    draw_circle(system, state.ball_x, state.ball_y, 1, 0);
    draw_bumper(system, state, 0);
    state.ball_x = state.ball_x + state.ball_dx;
    state.ball_y = state.ball_y + state.ball_dy;

    // 5-8. Walls, ceiling and floor.
    if (state.ball_x < 4) {
        state.ball_dx = 2;
        bounce_tone(system, state, 225);
    }
    if (state.ball_x > 635) {
        state.ball_dx = -2;
        bounce_tone(system, state, 225);
    }
    if (state.ball_y < 54) {
        state.ball_dy = 2;
        bounce_tone(system, state, 255);
    }
    if (state.ball_y > 448) {
        state.ball_dy = -2;
        state.pull = 0;
        bounce_tone(system, state, 90);
        state.score = state.score - 10;
        show_score(system, state);
    }

    // 9. A hazard bar is looked for before the ball covers its own place.
    if (read_pixel(system, state.ball_x, state.ball_y) == field::hazard_colour) check_hazard(system, state);

    // 10-13. Ball, bumper and frame.
    draw_circle(system, state.ball_x, state.ball_y, 1, field::ball_colour);
    state.bumper_x = state.bumper_x + state.bumper_dx;
    if (state.bumper_x < 11) state.bumper_dx = 3;
    if (state.bumper_x > 629) state.bumper_dx = -3;
    draw_bumper(system, state, field::bumper_colour);
    draw_field_frame(system);

    // 14-17. The paddle follows the mouse; the controller's last byte is read
    // between the erase and the draw.
    draw_paddle(system, state, 0);
    mouse_position(system, state.mouse_x, state.mouse_y);
    state.scan = to_single(read_scan_port(system));
    draw_paddle(system, state, field::paddle_colour);

    // 18. The hit check sees the paddle drawn in this frame.
    state.under_ball = to_single(read_pixel(system, state.ball_x, state.ball_y));
    check_hit(system, state);

    // 19-20. Keys.
    state.key = poll_key(system);
    if (state.key == "s" || state.key == "S") switch_sound(system, state);
    if (state.scan == q_make_code) {
        *outcome = RoundOutcome::quit_pressed;
        return false;
    }

    // 21-23. The round timer, from the frame count in extended precision.
    move_text_cursor(system, hud::row, hud::timer_column);
    state.timer = static_cast<float>(
        integer_part(static_cast<long double>(state.frame_counter) / frames_per_timer_unit));
    set_text_colour(system, hud::colour);
    print_text(system, "Timer =");
    print_number(system, state.timer);
    state.frame_counter = state.frame_counter + 1;
    if (state.timer == round_length) {
        state.key = poll_key(system);
        *outcome = RoundOutcome::timer_ran_out;
        return false;
    }
    return true;
}

RoundOutcome run_frame_loop(System& system, GameState& state) {
    RoundOutcome outcome = RoundOutcome::timer_ran_out;
    while (run_frame(system, state, &outcome)) {
    }
    return outcome;
}

}  // namespace karomix
