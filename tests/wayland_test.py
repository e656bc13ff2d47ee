#!/usr/bin/env python3
"""The window with SDL_VIDEODRIVER=wayland under weston.

- weston's headless backend offers no input seat, where SDL's Wayland driver
  cannot start: with XWayland the window opens on its X display, saying so in
  one line, and plays a scripted session to its end; without an X display the
  game ends with that one line and exit code 3.
- weston's X11 backend on Xvfb offers a seat: the window opens natively on
  Wayland and shows the game, in a window and in full screen (read back from
  weston's output on Xvfb).

Exit code 77 (a skip for CTest) with one line when weston, XWayland, Xvfb or
xwd is missing. No timings are asserted: waits poll under a limit that only
guards against a hang.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

SKIP = 77
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import harness  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import xvfb  # noqa: E402

LIMIT = 30.0
HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = (1280, 1024)  # weston's output
PROMPT_BLUE = (85, 85, 255)  # the name prompt's colour 9
SCRIPT = "0 set clock 12:00:00.00\n3 shot intro\n4.5 type ok\\n\n+1 shot prompt\n+0.5 quit\n"
FALLBACK = "karomix: the Wayland compositor offers no input seat"


def fail(message):
    print("wayland test: " + message, file=sys.stderr)
    sys.exit(1)


def wait_for(what, condition):
    return harness.wait_for(what, condition, fail, LIMIT, step=0.1)


def prepare_folder(folder, build, script=SCRIPT):
    os.makedirs(folder)
    shutil.copy(os.path.join(HERE, "..", "data", "topscore.dat"), folder)
    shutil.copy(os.path.join(build, "opening.com"), folder)
    with open(os.path.join(folder, "session.txt"), "w") as file:
        file.write(script)


def game_env(runtime, extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("KAROMIX_", "SDL_", "WAYLAND_")) and k not in ("DISPLAY", "COMSPEC")}
    env.update({"XDG_RUNTIME_DIR": runtime, "WAYLAND_DISPLAY": "karomix-test", "SDL_VIDEODRIVER": "wayland",
                "SDL_AUDIODRIVER": "dummy"})
    env.update(extra)
    return env


def start_weston(runtime, backend, processes, extra_args=(), display=None):
    log_path = os.path.join(runtime, "weston-%s.log" % backend)
    env = {k: v for k, v in os.environ.items() if not k.startswith("WAYLAND_") and k != "DISPLAY"}
    env["XDG_RUNTIME_DIR"] = runtime
    if display:
        env["DISPLAY"] = display
    log = open(log_path, "w")
    weston = subprocess.Popen(["weston", "--backend=%s-backend.so" % backend, "--socket=karomix-test",
                               "--width=%d" % OUTPUT[0], "--height=%d" % OUTPUT[1], "--idle-time=0", *extra_args],
                              env=env, stdout=log, stderr=log)
    processes.append(weston)
    wait_for("weston", lambda: weston.poll() is not None or os.path.exists(os.path.join(runtime, "karomix-test")))
    if weston.poll() is not None:
        fail("weston did not start: " + open(log_path).read()[-2000:])
    return weston, log_path


def run_game(build, folder, env):
    result = subprocess.run([os.path.join(build, "karomix")], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=LIMIT * 2)
    return result.returncode, result.stderr


def without_a_seat(build, work):
    runtime = os.path.join(work, "headless-x")
    os.makedirs(runtime, mode=0o700)
    processes = []
    try:
        _, log_path = start_weston(runtime, "headless", processes, ["--xwayland"])
        found = wait_for("XWayland's display", lambda: re.search(r"xserver listening on display (:\d+)",
                                                                 open(log_path).read()))
        folder = os.path.join(work, "fallback")
        prepare_folder(folder, build)
        code, err = run_game(build, folder, game_env(runtime, {"DISPLAY": found.group(1),
                                                               "KAROMIX_SCRIPT": "session.txt",
                                                               "KAROMIX_CAPTURE": "shots"}))
        if code != 0:
            fail("with XWayland the game ended with %d: %s" % (code, err))
        if [line for line in err.splitlines() if line.startswith(FALLBACK)] != [FALLBACK + (
                ", which SDL's Wayland driver needs; the window opens on the X display %s" % found.group(1))]:
            fail("with XWayland the game did not say once that it opens on X11: " + err)
        if not os.path.exists(os.path.join(folder, "shots", "prompt.png")):
            fail("with XWayland the session did not play to its end: " + err)
    finally:
        harness.stop_all(processes)

    runtime = os.path.join(work, "headless")
    os.makedirs(runtime, mode=0o700)
    try:
        start_weston(runtime, "headless", processes)
        folder = os.path.join(work, "no-display")
        prepare_folder(folder, build)
        code, err = run_game(build, folder, game_env(runtime, {"KAROMIX_SCRIPT": "session.txt"}))
        if code != 3 or len(err.splitlines()) != 1 or not err.startswith(
                "karomix: no display for the window (the Wayland compositor offers no input seat"):
            fail("without a seat or an X display: exit %d and %r, not exit 3 and one line" % (code, err))
    finally:
        harness.stop_all(processes)


def grab_output(display, folder):
    """RGB rows of weston's output window on Xvfb (at the root's top left)."""
    path = os.path.join(folder, "root.xwd")
    subprocess.run(["xwd", "-root", "-silent", "-out", path], env={**os.environ, "DISPLAY": display},
                   check=True, timeout=LIMIT)
    with open(path, "rb") as file:
        data = file.read()
    header_size, = struct.unpack(">I", data[:4])
    width, height = struct.unpack(">II", data[16:24])
    bytes_per_line, = struct.unpack(">I", data[48:52])
    colours, = struct.unpack(">I", data[76:80])
    pixels = data[header_size + colours * 12:]
    return [pixels[y * bytes_per_line:y * bytes_per_line + width * 4] for y in range(min(height, OUTPUT[1]))], width


def share_of(rows, colour, width):
    """Share of the output's pixels in one colour (xwd's 32-bit pixels are B, G, R, x)."""
    wanted = bytes((colour[2], colour[1], colour[0]))
    seen = total = 0
    for row in rows[::8]:
        for x in range(0, min(width, OUTPUT[0]) * 4, 32):
            total += 1
            seen += row[x:x + 3] == wanted
    return seen / max(total, 1)


def shows_colour(rows, colour):
    """Whether any pixel of the output has the colour."""
    wanted = bytes((colour[2], colour[1], colour[0]))
    return any(wanted in row for row in rows)


def with_a_seat(build, work):
    runtime = os.path.join(work, "x11")
    os.makedirs(runtime, mode=0o700)
    processes = []
    try:
        display, server = xvfb.start(OUTPUT[0] + 100, OUTPUT[1] + 100)
        processes.append(server)
        start_weston(runtime, "x11", processes, display=display)
        for name, extra in (("windowed", {"KAROMIX_SCALE": "1"}), ("fullscreen", {"KAROMIX_FULLSCREEN": "on"})):
            folder = os.path.join(work, name)
            script = "0 set clock 12:00:00.00\n4.5 type ok\n+6 quit\n"
            prepare_folder(folder, build, script)
            game = subprocess.Popen([os.path.join(build, "karomix")], cwd=folder, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                    env=game_env(runtime, {"KAROMIX_SCRIPT": "session.txt", **extra}))
            processes.append(game)

            # In full screen the game's black covers the output; in a window weston's desktop shows around it.
            def covers(black):
                return black > 0.95 if name == "fullscreen" else black < 0.5

            def prompt_shown():
                if game.poll() is not None:
                    fail("%s on Wayland the game ended before it showed the name prompt as it should (%d): %s" % (
                        name, game.returncode, game.stderr.read()))
                rows, width = grab_output(display, work)
                return shows_colour(rows, PROMPT_BLUE) and covers(share_of(rows, (0, 0, 0), width))
            wait_for(name + " on Wayland, the name prompt", prompt_shown)
            _, err = game.communicate(timeout=LIMIT)
            if game.returncode != 0:
                fail("%s on Wayland the game ended with %d: %s" % (name, game.returncode, err))
    finally:
        harness.stop_all(processes)


def main():
    build = os.path.abspath(sys.argv[1])
    for tool in ("weston", "Xwayland", "Xvfb", "xwd"):
        if shutil.which(tool) is None:
            print("skipped: the Wayland test needs %s (make test installs it where it can)" % tool)
            return SKIP
    work = tempfile.mkdtemp(prefix="karomix-wayland-")
    try:
        without_a_seat(build, work)
        with_a_seat(build, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
