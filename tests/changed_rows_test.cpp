// The whole game, played in-process: every row of the screen that changes
// between two retraces is in the display's record of changed rows, the record
// the page compares and converts by.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "context/system.h"
#include "host/session/input.h"
#include "host/session/script.h"
#include "host/session/script_player.h"
#include "process/entry.h"
#include "tests/support/screen_text.h"

namespace karomix {
namespace {

namespace fs = std::filesystem;

TEST(ChangedRows, HoldEveryRowTheGameChangesBetweenTwoRetraces) {
    const fs::path previous = fs::current_path();
    char pattern[] = "/tmp/karomix-changed-rows-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fs::current_path(pattern);
    std::ofstream("topscore.dat", std::ios::binary) << "\"Karo\"\r\n-99999\r\n2\r\n";

    // The name, the easy game, the paddle steered, Q to end the round, no further game.
    System system;
    host::HostInput input;
    host::schedule_script(system.machine,
                          host::parse_script("4.5 type anna\\n\n+3 button left down\n+0.3 button left up\n"
                                             "+0.5 mouse 100 420\n+1 mouse 540 420\n+0.5 mouse 300 400\n"
                                             "+2 down q\n+0.3 up q\n+1.5 press n\n+2 press n\n+2 quit\n"),
                          input);
    machine::Display last;
    int graphics_retraces = 0, pixel_rows_marked = 0, unmarked_changes = 0;
    system.machine.on_retrace = [&](machine::Machine& m) {
        machine::Display& display = m.display;
        const auto pixel_rows = display.changed_pixel_rows.take();
        const auto cell_rows = display.changed_cell_rows.take();
        for (const int y : testing::unmarked_changed_rows(last.pixels, display.pixels, pixel_rows)) {
            ADD_FAILURE_AT(__FILE__, __LINE__) << "pixel row " << y << " changed unmarked at " << m.now();
            ++unmarked_changes;
        }
        for (const int row : testing::unmarked_changed_rows(last.cells, display.cells, cell_rows)) {
            ADD_FAILURE_AT(__FILE__, __LINE__) << "cell row " << row << " changed unmarked at " << m.now();
            ++unmarked_changes;
        }
        for (int y = 0; y < machine::screen_height; ++y) {
            pixel_rows_marked += display.mode == machine::VideoMode::graphics_640x480 && pixel_rows.test(y);
        }
        graphics_retraces += display.mode == machine::VideoMode::graphics_640x480;
        last.pixels = display.pixels;
        last.cells = display.cells;
        ASSERT_LT(unmarked_changes, 10);
    };
    EXPECT_EQ(run_process(system), 0);
    fs::current_path(previous);
    fs::remove_all(pattern);

    // The round was played, and in play the record holds the few rows the
    // ball, the paddle, the bumper and the timer move in, not the screen.
    EXPECT_GT(graphics_retraces, 5 * 60);
    EXPECT_LT(pixel_rows_marked, graphics_retraces * 60);
}

}  // namespace
}  // namespace karomix
