#include "console/screen.h"
#include "devices/keys.h"
#include "devices/numeric.h"
#include "devices/tones.h"
#include "game/game_state.h"
#include "game/hud.h"
#include "game/play.h"

namespace karomix {

namespace {

constexpr int red_ring = 12;
constexpr int dark_ring = 4;
constexpr int white_ring = 15;

// The helpers pass their caller's place on, so that each call in the effects
// names its own place in an error report.
using Where = std::source_location;

void ring(System& system, const GameState& state, float radius, int colour, Where where = Where::current()) {
    draw_circle(system, state.ball_x, state.ball_y, radius, colour, where);
}

// Ring tones fall from 254 Hz as the rings grow.
void ring_tone(System& system, const GameState& state, float i, Where where = Where::current()) {
    play_tone(system, round_to_integer(system, 255.0L - i, where), state.effect_ticks, where);
}

void reverse(GameState& state) { state.ball_dy = state.ball_dy * -1; }

void add_score(System& system, GameState& state, float points) {
    state.score = state.score + points;
    show_score(system, state);
}

void hit_paddle(System& system, GameState& state) {
    play_tone(system, 200, state.tone_ticks);
    reverse(state);
    state.pull = 0;
    add_score(system, state, 50);
}

void hit_brick(System& system, GameState& state) {
    state.key = poll_key(system);
    play_tone(system, 200, state.tone_ticks);
    reverse(state);
    for (float i = 1; i <= 20; i = i + 1) {
        ring(system, state, i, red_ring);
        ring_tone(system, state, i);
    }
    for (float i = 1; i <= 20; i = i + 1) ring(system, state, i, 0);
    add_score(system, state, 10);
}

void hit_bumper(System& system, GameState& state) {
    play_tone(system, 200, state.tone_ticks);
    reverse(state);
    for (float i = 1; i <= 10; i = i + 1) {
        ring(system, state, i, dark_ring);
        ring_tone(system, state, i);
        ring(system, state, i - 1, white_ring);
    }
    for (float i = 1; i <= 10; i = i + 1) ring(system, state, i, 0);
    add_score(system, state, 150);
}

}  // namespace

void check_hazard(System& system, GameState& state) {
    for (float i = 1; i <= 15; i = i + 1) {
        ring(system, state, i, red_ring);
        ring_tone(system, state, i);
    }
    for (float i = 1; i <= 15; i = i + 1) {
        ring(system, state, i, dark_ring);
        ring(system, state, i, 0);
    }
    reverse(state);
    draw_field_frame(system);
    add_score(system, state, -100);
}

// The colour is read once and compared in this order; at most one matches.
void check_hit(System& system, GameState& state) {
    if (state.under_ball == field::paddle_colour) {
        hit_paddle(system, state);
    } else if (state.under_ball == field::brick_colour) {
        hit_brick(system, state);
    } else if (state.under_ball == field::bumper_colour) {
        hit_bumper(system, state);
    }
}

}  // namespace karomix
