// All of a game's quantities, in one record that exists once for the whole process.
#pragma once
#include <cstdint>

#include "console/texts.h"

namespace karomix {

// The two values of `difficulty`.
constexpr float easy_game = 18;
constexpr float hard_game = 35;

struct GameState {
    // Player and progress
    Text player_name;
    float level = 0;
    float score = 0;
    float difficulty = 0;  // 18 EASY, 35 HARD
    float gravity = 0;
    float timer = 0;
    float frame_counter = 0;

    // Ball, bumper and paddle
    float ball_x = 0, ball_y = 0;
    float ball_dx = 0, ball_dy = 0;
    float pull = 0;
    float bumper_x = 0, bumper_y = 0, bumper_dx = 0;
    std::int16_t mouse_x = 0, mouse_y = 0;
    std::int16_t mouse_limit_left = 0, mouse_limit_top = 0, mouse_limit_right = 0, mouse_limit_bottom = 0;

    // Sound, input and probes
    float tone_ticks = 0;
    float effect_ticks = 0;
    Text key;
    float scan = 0;
    float under_ball = 0;
    std::int16_t mouse_button_count = 0;
    std::int16_t left_down = 0, right_down = 0;

    // Top-score texts, each one whole line of the file as read
    Text top_name;
    Text top_score_text;
    Text top_level_text;
};

}  // namespace karomix
