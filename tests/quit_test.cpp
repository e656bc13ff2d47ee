// The whole game, played in-process: a close request (the window closed,
// SIGTERM) ends the process at once wherever the game is, on a text screen,
// in a pause, in play or at a question. The window paces emulated time to
// real time, so what the game takes here in emulated time a player waits.
#include <gtest/gtest.h>
#include <stdlib.h>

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
using machine::Counts;
using machine::timer_hz;

// The name, the easy game, the paddle on the floor's middle, no next level,
// no new game: every screen of a game from the intro to the farewell.
constexpr const char* whole_game =
    "4.5 type anna\\n\n"
    "+3 button left down\n+0.3 button left up\n"
    "+0.5 mouse 320 380\n"
    "100 down n\n+0.5 up n\n"
    "+1 press n\n";

struct QuitCase {
    double at;           // emulated seconds
    const char* shows;   // on the screen then
};

TEST(HostQuit, EndsTheGameWithinAFifthOfASecondWhereverItIs) {
    const QuitCase cases[] = {
        {2.5, "Keep the ball in play!"},
        {4.4, "Please enter your first name"},
        {5.5, "A mouse with  2  buttons was detected."},  // the pause after it
        {7.2, "Press the left button for an EASY game"},
        {8.3, "Standby for round 1 to begin"},
        {20, "Anna, your level is 1"},
        {99, "Do you wish to reset timer and continue"},
        {101.2, "Do you wish to play another game"},
        {102.6, "Thanks for playing"},
    };
    const fs::path previous = fs::current_path();
    char pattern[] = "/tmp/karomix-quit-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fs::current_path(pattern);
    for (const QuitCase& c : cases) {
        SCOPED_TRACE(c.shows);
        std::ofstream("topscore.dat", std::ios::binary) << "\"Karo\"\r\n500\r\n2\r\n";
        System system;
        host::HostInput input;
        host::schedule_script(system.machine, host::parse_script(whole_game), input);
        const auto asked = static_cast<Counts>(c.at * timer_hz);
        std::string screen;
        system.machine.schedule(asked, [&](machine::Machine& m) {
            for (int row = 1; row <= m.display.rows(); ++row) screen += testing::screen_row(m.display, row) + "\n";
            m.request_quit();
        });
        EXPECT_EQ(run_process(system), 0);
        EXPECT_NE(screen.find(c.shows), std::string::npos) << screen;
        EXPECT_LE(system.machine.now() - asked, timer_hz / 5) << "the process ended "
                                                               << (system.machine.now() - asked) * 1000 / timer_hz
                                                               << " ms after the request";
    }
    fs::current_path(previous);
    fs::remove_all(pattern);
}

}  // namespace
}  // namespace karomix
