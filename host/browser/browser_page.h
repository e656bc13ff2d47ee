// The browser page's front end: the game runs on the page's own thread and
// yields to the page's event loop (ASYNCIFY) wherever it is ahead of real
// time; its screen goes to the page's canvas, its sound to Web Audio, and the
// page's keyboard and mouse events come in like the window's.
#pragma once
#include <functional>
#include <memory>

#include "host/session/settings.h"
#include "machine/machine.h"

namespace karomix::host {

class ReplayRecorder;

class BrowserPage {
public:
    // The page's input goes to `recorder` (if any) as it is applied; with
    // `replay_drives` a replay plays and the player's input is left out.
    explicit BrowserPage(const Settings& settings, ReplayRecorder* recorder = nullptr, bool replay_drives = false);
    ~BrowserPage();
    BrowserPage(const BrowserPage&) = delete;
    BrowserPage& operator=(const BrowserPage&) = delete;

    // Runs `game` held to real time, showing `machine`'s screen meanwhile;
    // gives what `game` returned.
    int run(machine::Machine& machine, const std::function<int()>& game);

    struct Impl;  // public for the page's event callbacks

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace karomix::host
