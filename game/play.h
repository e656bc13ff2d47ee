// The frame loop of a round and the pixel-colour collisions.
#pragma once
#include <source_location>

namespace karomix {

struct System;
struct GameState;

enum class RoundOutcome { timer_ran_out, quit_pressed };

// Runs frames until the round timer reaches 60 or Q is pressed. Works on
// whatever the screen holds.
RoundOutcome run_frame_loop(System& system, GameState& state);
// One frame; true when the loop goes on.
bool run_frame(System& system, GameState& state, RoundOutcome* outcome);

// The hazard check made before the ball is drawn, and the hit check made after
// the paddle is drawn.
void check_hazard(System& system, GameState& state);
void check_hit(System& system, GameState& state);

namespace field {
constexpr int left = 0, top = 50, right = 639, bottom = 451;
constexpr int frame_colour = 2;
constexpr int hazard_colour = 1;
constexpr int paddle_colour = 11;
constexpr int brick_colour = 14;
constexpr int bumper_colour = 13;
constexpr int ball_colour = 15;
}  // namespace field

// The outline around the playfield, in its colour.
void draw_field_frame(System& system, std::source_location where = std::source_location::current());

}  // namespace karomix
