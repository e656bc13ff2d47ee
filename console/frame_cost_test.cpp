// The cost table is calibrated on one ordinary pass of the game's frame loop:
// no hit, no tone, no score change. It must take about 1/120 s of emulated time.
#include <gtest/gtest.h>

#include "console/screen.h"
#include "console/text_output.h"
#include "context/system.h"

namespace karomix {
namespace {

machine::Counts ordinary_frame(System& system) {
    machine::Machine& m = system.machine;
    const machine::Counts start = m.now();
    const float ball_x = 300, ball_y = 250, bumper_x = 200, bumper_y = 60;
    const std::int16_t mouse_x = 320, mouse_y = 400;
    draw_circle(system, ball_x, ball_y, 1, 0);
    fill_box(system, bumper_x - 10, bumper_y, bumper_x + 10, bumper_y + 5, 0);
    read_pixel(system, ball_x + 2, ball_y + 2);
    draw_circle(system, ball_x + 2, ball_y + 2, 1, 15);
    fill_box(system, bumper_x - 7, bumper_y, bumper_x + 13, bumper_y + 5, 13);
    draw_box(system, 0, 50, 639, 451, 2);
    fill_box(system, mouse_x - 10, mouse_y, mouse_x + 10, mouse_y + 2, 0);
    m.spend(machine::Cost::bios_call);  // the mouse position
    m.spend(machine::Cost::port_io);    // the keyboard controller's last byte
    fill_box(system, mouse_x - 10, mouse_y, mouse_x + 10, mouse_y + 2, 11);
    read_pixel(system, ball_x + 2, ball_y + 2);
    m.spend(machine::Cost::bios_call);  // the key poll
    move_text_cursor(system, 3, 65);
    set_text_colour(system, 4);
    print_text(system, "Timer =");
    print_number(system, 30.0f);
    return m.now() - start;
}

TEST(CostTable, AnOrdinaryFrameTakesAbout1Over120Second) {
    auto sys = make_headless_system();
    set_screen_mode(sys, Screen::graphics);
    machine::Counts total = 0;
    constexpr int frames = 120;
    for (int i = 0; i < frames; ++i) total += ordinary_frame(sys);
    const double per_frame = static_cast<double>(total) / frames;
    RecordProperty("counts_per_frame", std::to_string(per_frame));
    constexpr double target = machine::timer_hz / 120.0;  // 9,943 counts
    EXPECT_NEAR(per_frame, target, target * 0.10);
}

}  // namespace
}  // namespace karomix
