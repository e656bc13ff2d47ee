#include "game/hud.h"

#include "console/text_output.h"
#include "game/game_state.h"

namespace karomix {

void show_score(System& system, const GameState& state) {
    set_text_colour(system, hud::colour);
    move_text_cursor(system, hud::row, hud::score_column);
    print_text(system, "Score =");
    print_number(system, state.score);
}

void show_sound_state(System& system, const GameState& state) {
    set_text_colour(system, hud::colour);
    move_text_cursor(system, hud::row, hud::sound_column);
    // The trailing blank of "ON " covers the F of "OFF".
    print_text(system, state.tone_ticks == 0 ? "Sound is OFF" : "Sound is ON ");
}

}  // namespace karomix
