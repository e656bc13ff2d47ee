#!/usr/bin/env python3
"""Checks that window sessions replay exactly while the game shares its CPU.

Each session plays the game in a window under Xvfb (openbox as window
manager), pinned to one core together with a busy loop, so that several host
events fall into one host sync: a name, a quick click for the difficulty, then
random mouse moves, bursts of typed keys and spaces into the full keyboard
buffer (each key beyond it beeps inside the keyboard interrupt) and Ctrl+F5
screenshots, then Q and N. The session is recorded (KAROMIX_RECORD), replayed
headless, and every screenshot and the record file must be the same to the
byte. Prints one line per session and a summary; exit 1 when one differs (its
folder is kept and named).

    tools/busy_replays.py [--build build] [--sessions 8] [--seed 1] [--core 0]
                          [--keep FOLDER]

--keep copies each session's replay there (with the record it started from).
Needs Xvfb, openbox and xdotool (`make busy-replays` installs them).
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

import xvfb

START_RECORD = b'"Karo"\r\n-99999\r\n2\r\n'
LIMIT = 60


def start_display(processes):
    try:
        display, server = xvfb.start(1600, 1200)
    except RuntimeError as error:
        sys.exit(f"busy replays: {error}")
    processes.append(server)
    return display


def pinned(core):
    return lambda: os.sched_setaffinity(0, {core})


def prepared(folder, build):
    os.makedirs(folder)
    with open(os.path.join(folder, "topscore.dat"), "wb") as file:
        file.write(START_RECORD)
    shutil.copy(os.path.join(build, "opening.com"), folder)


def clean_environment(extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KAROMIX_") and k != "COMSPEC"}
    env.update(extra)
    return env


def play_session(build, display, core, rng, work):
    """Plays one window session; gives the replay's path and the folder it played in."""
    play = os.path.join(work, "play")
    prepared(play, build)
    replay = os.path.join(work, "replay.txt")
    env = clean_environment({"DISPLAY": display, "KAROMIX_RECORD": replay,
                             "KAROMIX_CAPTURE": os.path.join(play, "shots"), "SDL_AUDIODRIVER": "dummy"})
    with open(os.path.join(play, "stderr.txt"), "wb") as err:
        game = subprocess.Popen([os.path.join(build, "karomix")], cwd=play, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=err, preexec_fn=pinned(core))

    def xdotool(*arguments):
        return subprocess.run(["xdotool", *arguments], env={**os.environ, "DISPLAY": display},
                              capture_output=True, text=True, timeout=LIMIT).stdout

    window = None
    deadline = time.monotonic() + LIMIT
    while window is None and time.monotonic() < deadline and game.poll() is None:
        found = xdotool("search", "--onlyvisible", "--class", "^karomix$").split()
        window = found[0] if found else None
        time.sleep(0.05)
    if window is None:
        game.kill()
        game.wait()
        sys.exit("busy replays: the game's window did not show")
    xdotool("windowactivate", "--sync", window)
    time.sleep(4.6)  # the intro
    xdotool("type", "--delay", "1", "anna")
    xdotool("key", "Return")
    time.sleep(2.5)
    xdotool("mousemove", "--window", window, "640", "600", "click", rng.choice(["1", "3"]))
    end = time.monotonic() + rng.uniform(8, 20)
    while time.monotonic() < end:
        kind = rng.random()
        if kind < 0.4:
            xdotool("mousemove", "--window", window, str(rng.randrange(640)), str(rng.randrange(480)))
        elif kind < 0.7:
            burst = "".join(rng.choice("abcdefghijklmoprtuvwxz") for _ in range(rng.randrange(5, 30)))
            xdotool("type", "--delay", "0", burst)
        elif kind < 0.8:
            xdotool("key", "--delay", "0", *(["space"] * rng.randrange(3, 20)))
        elif kind < 0.9:
            xdotool("key", "ctrl+F5")
        time.sleep(rng.uniform(0, 0.3))
    xdotool("key", "ctrl+F5")
    time.sleep(0.5)
    # The game reads Q and N from the keyboard controller's last byte: a tap can
    # be over before it looks, so both are held a while.
    xdotool("keydown", "q")
    time.sleep(0.5)
    xdotool("keyup", "q")
    time.sleep(0.5)
    xdotool("keydown", "n")
    time.sleep(0.3)
    xdotool("keyup", "n")
    try:
        game.wait(timeout=15)
    except subprocess.TimeoutExpired:
        # Asked to quit as a closed window asks: the replay is finished all the same.
        # (xdotool's windowclose destroys the window under the game, which Xlib ends at once.)
        game.terminate()
        try:
            game.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            game.kill()
            game.wait()
    return replay, play


def replay_headless(build, replay, folder):
    prepared(folder, build)
    env = clean_environment({"KAROMIX_VIDEO": "headless", "KAROMIX_SCRIPT": replay,
                             "KAROMIX_CAPTURE": os.path.join(folder, "capture")})
    subprocess.run([os.path.join(build, "karomix")], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)


def read(path):
    try:
        with open(path, "rb") as file:
            return file.read()
    except OSError:
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--sessions", type=int, default=8)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--core", type=int, default=0, help="the core the game and the busy loop share")
    parser.add_argument("--keep", help="a folder to copy each session's replay to")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    for tool in ("Xvfb", "openbox", "xdotool"):
        if shutil.which(tool) is None:
            sys.exit("busy replays: needs " + tool + " (make busy-replays installs it)")
    if options.keep:
        os.makedirs(options.keep, exist_ok=True)
    processes = []
    differing = 0
    try:
        display = start_display(processes)
        processes.append(subprocess.Popen(["openbox"], env={**os.environ, "DISPLAY": display},
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(1)
        processes.append(subprocess.Popen([sys.executable, "-c", "while True: pass"],
                                          preexec_fn=pinned(options.core)))
        for number in range(options.sessions):
            seed = options.seed + number
            work = tempfile.mkdtemp(prefix="karomix-busy-")
            replay, play = play_session(build, display, options.core, random.Random(seed), work)
            again = os.path.join(work, "replayed")
            replay_headless(build, replay, again)
            shots_folder = os.path.join(play, "shots")
            shots = sorted(f for f in os.listdir(shots_folder) if f.endswith(".png")) \
                if os.path.isdir(shots_folder) else []
            wrong = [f for f in shots if read(os.path.join(shots_folder, f)) != read(os.path.join(again, "capture", f))]
            record_same = read(os.path.join(play, "topscore.dat")) == read(os.path.join(again, "topscore.dat"))
            exact = not wrong and record_same
            if options.keep:
                shutil.copy(replay, os.path.join(options.keep, "busy-%d.txt" % seed))
            print("seed %d: %s (%d screenshots, %d differ; record %s)" %
                  (seed, "exact" if exact else "DIFFERS", len(shots), len(wrong),
                   "the same" if record_same else "differs"), flush=True)
            if exact:
                shutil.rmtree(work, ignore_errors=True)
            else:
                differing += 1
                print("  kept " + work, flush=True)
    finally:
        for process in reversed(processes):
            process.terminate()
            process.wait()
    print("busy replays: %d of %d sessions exact" % (options.sessions - differing, options.sessions))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
