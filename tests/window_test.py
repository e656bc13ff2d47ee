#!/usr/bin/env python3
"""The game in a real window under Xvfb, driven by xdotool as a player would.

Types a name, chooses a difficulty with a quick click, lets a round start, takes Ctrl+F5
screenshots, holds Q and answers N; compares the window's picture at stable
screens with headless captures (the window scaled back to the screen's
pixels), checks the intro in the window with standard output sent to a file,
the exit code and the record file, then replays the recorded session headless
and in the window, and checks that both give the same screenshots and record
file.

Exit code 77 (a skip for CTest) with one line when Xvfb or xdotool is missing.
No timings are asserted: waits poll for what they expect, under a limit that
only guards against a hang.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKIP = 77
# The window takes the PC's console for itself even when the host's standard
# output is a file; until that is built the intro steps are skipped, saying so.
INTRO_IN_WINDOW = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import harness  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import xvfb  # noqa: E402

LIMIT = 30.0  # seconds any one wait may take before the test gives up


def fail(message):
    print("window test: " + message, file=sys.stderr)
    sys.exit(1)


def read_png(path):
    """(width, height, rows of RGB tuples) of an 8-bit or palette PNG."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail(path + ": not a PNG")
    at, idat, palette = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    channels = {0: 1, 2: 3, 3: 1, 6: 4}[colour]
    bits = depth * channels
    stride = (width * bits + 7) // 8
    step = max(1, bits // 8)
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up = previous[i]
            corner = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        previous = line
        pixels = []
        for x in range(width):
            if colour == 3:
                bit = x * depth
                index = (line[bit // 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1)
                pixels.append(palette[index])
            else:
                pixels.append(tuple(line[x * step:x * step + 3]))
        rows.append(pixels)
    return width, height, rows


def grab_window(display, window, folder):
    """The window's client area as (width, height, pixel bytes 0xXXRRGGBB little-endian)."""
    path = os.path.join(folder, "grab.xwd")
    with open(path, "wb") as out:
        subprocess.run(["xwd", "-silent", "-id", window], env=display, stdout=out, check=True, timeout=LIMIT)
    with open(path, "rb") as file:
        data = file.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, depth, width, height = fields[0], fields[3], fields[4], fields[5]
    bits_per_pixel, line_bytes, colours = fields[11], fields[12], fields[19]
    byte_order = fields[7]
    if depth != 24 or bits_per_pixel != 32:
        fail("xwd: expected a 24-bit picture in 32-bit pixels, got depth %d, %d bits" % (depth, bits_per_pixel))
    start = header_size + colours * 12
    return width, height, line_bytes, byte_order, data[start:start + line_bytes * height]


def picture_rect(width, height, scale):
    """Where the window puts the 4:3 picture (host/media/viewport.cpp)."""
    if scale > 0 and 640 * scale <= width and 480 * scale <= height:
        w, h = 640 * scale, 480 * scale
    elif width * 3 <= height * 4:
        w, h = width, width * 3 // 4
    else:
        w, h = height * 4 // 3, height
    return (width - w) // 2, (height - h) // 2, w, h


def scaled_back(grab, screen_width, screen_height, scale):
    """The window's picture sampled at the centre of each screen pixel, as RGB rows."""
    width, height, line_bytes, byte_order, pixels = grab
    left, top, w, h = picture_rect(width, height, scale)
    rows = []
    for y in range(screen_height):
        wy = top + (2 * y + 1) * h // (2 * screen_height)
        row = []
        for x in range(screen_width):
            wx = left + (2 * x + 1) * w // (2 * screen_width)
            at = wy * line_bytes + wx * 4
            b, g, r = (pixels[at], pixels[at + 1], pixels[at + 2]) if byte_order == 0 else \
                (pixels[at + 3], pixels[at + 2], pixels[at + 1])
            row.append((r, g, b))
        rows.append(row)
    return rows


def shows(display, window, folder, png, scale):
    width, height, rows = png
    return scaled_back(grab_window(display, window, folder), width, height, scale) == rows


def wait_for(what, condition, limit=LIMIT):
    return harness.wait_for(what, condition, fail, limit)


def run(command, **options):
    return subprocess.run(command, check=True, timeout=LIMIT, **options)


def prepare_folder(folder, build):
    os.makedirs(folder)
    with open(os.path.join(folder, "topscore.dat"), "wb") as file:
        file.write(b'"Karo"\r\n-99999\r\n2\r\n')
    shutil.copy(os.path.join(build, "opening.com"), folder)


def headless(build, folder, script_path, extra=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KAROMIX_") and k != "COMSPEC"}
    env.update({"KAROMIX_VIDEO": "headless", "KAROMIX_SCRIPT": script_path,
                "KAROMIX_CAPTURE": os.path.join(folder, "capture")})
    env.update(extra or {})
    with open(os.devnull, "wb") as null:
        return subprocess.run([os.path.join(build, "karomix")], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                              stdout=null, stderr=subprocess.PIPE, timeout=LIMIT).returncode


def start_display(processes):
    """Starts Xvfb; gives its display number. KAROMIX_TEST_DISPLAY=N takes the first free one from N on."""
    first = os.environ.get("KAROMIX_TEST_DISPLAY")
    if first is None:
        try:
            display, server = xvfb.start(1600, 1200)
        except RuntimeError as error:
            fail(str(error))
        processes.append(server)
        return display[1:]
    for number in range(int(first), int(first) + 20):
        if os.path.exists("/tmp/.X%d-lock" % number):
            continue
        try:
            display, server = xvfb.start(1600, 1200, number)
        except RuntimeError:
            continue
        processes.append(server)
        return display[1:]
    fail("no free display from :" + first)


def main():
    build = os.path.abspath(sys.argv[1])
    for tool in ("Xvfb", "xdotool", "xwd", "xprop", "xwininfo", "openbox"):
        if shutil.which(tool) is None:
            print("skipped: the real-window test needs %s (make test installs it where it can)" % tool)
            return SKIP
    scale = 2
    work = tempfile.mkdtemp(prefix="karomix-window-")
    processes = []
    try:
        # Headless references of the same input: the intro, and the difficulty prompt after a name.
        reference = os.path.join(work, "reference")
        prepare_folder(reference, build)
        script = os.path.join(work, "reference.txt")
        with open(script, "w") as file:
            file.write("2 shot intro\n4.4 shot name\n4.5 type bob\\n\n+3 shot difficulty\n+0.5 quit\n")
        if headless(build, reference, script) != 0:
            fail("the headless reference run failed")
        intro = read_png(os.path.join(reference, "capture", "intro.png"))
        name_prompt = read_png(os.path.join(reference, "capture", "name.png"))
        difficulty = read_png(os.path.join(reference, "capture", "difficulty.png"))

        number = start_display(processes)
        display = dict(os.environ, DISPLAY=":" + number)
        manager_log = os.path.join(work, "openbox.txt")
        manager = subprocess.Popen(["openbox"], env=display, stdout=subprocess.DEVNULL,
                                   stderr=open(manager_log, "wb"))
        processes.append(manager)

        def manager_runs():
            if manager.poll() is not None:
                fail("the window manager ended (%d): %s" % (manager.returncode, open(manager_log).read()))
            return "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=display,
                                                 capture_output=True, text=True, timeout=LIMIT).stdout
        # The game starts once the window manager runs, so that it manages the window from its first map.
        started = time.monotonic()
        try:
            wait_for("the window manager", manager_runs)
        except SystemExit:
            if manager.poll() is not None:
                raise  # manager_runs named what it wrote
            print("window test: %.1f s without the window manager on :%s; it wrote: %s"
                  % (time.monotonic() - started, number, open(manager_log).read()), file=sys.stderr)
            raise

        # The manager names itself on the root window before it takes requests: a window mapped in between
        # waited unmapped for good (SDL waits for its window's map). One request answered, the number of
        # desktops changed and back, shows it takes them.
        def desktops():
            found = re.search(r"= (\d+)", subprocess.run(["xprop", "-root", "_NET_NUMBER_OF_DESKTOPS"], env=display,
                                                          capture_output=True, text=True, timeout=LIMIT).stdout)
            return int(found.group(1)) if found else None
        wait_for("the window manager's desktops", lambda: desktops() is not None)
        count = desktops()
        for wanted in (count + 1, count):
            run(["xdotool", "set_num_desktops", str(wanted)], env=display)
            wait_for("the window manager to answer a request", lambda: desktops() == wanted)

        play = os.path.join(work, "play")
        prepare_folder(play, build)
        shots = os.path.join(play, "shots")
        replay_file = os.path.join(work, "replay.txt")
        env = {k: v for k, v in display.items() if not k.startswith("KAROMIX_") and k != "COMSPEC"}
        env.update({"KAROMIX_SCALE": str(scale), "KAROMIX_RECORD": replay_file, "KAROMIX_CAPTURE": shots,
                    "SDL_AUDIODRIVER": "dummy"})
        out = open(os.path.join(play, "stdout.txt"), "wb")
        err_path = os.path.join(play, "stderr.txt")
        err = open(err_path, "wb")
        session_start = time.monotonic()
        game = subprocess.Popen([os.path.join(build, "karomix")], cwd=play, env=env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err)
        processes.append(game)

        def found_window():
            if game.poll() is not None:
                fail("the game ended before its window showed: " + open(err_path).read())
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "^karomix$"], env=display,
                                   capture_output=True, text=True, timeout=LIMIT).stdout.split()
            for candidate in found:
                info = subprocess.run(["xwininfo", "-id", candidate], env=display, capture_output=True, text=True,
                                      timeout=LIMIT).stdout
                if "IsViewable" in info and re.search(r"Width: (\d{3,})", info):
                    return candidate
            return None
        try:
            window = wait_for("the window", found_window)
        except SystemExit:
            if game.poll() is not None:
                raise  # found_window named what the game said
            # What the game said and what the X server holds, for a window that never showed.
            windows = subprocess.run(["xdotool", "search", "--class", "^karomix$"], env=display,
                                     capture_output=True, text=True, timeout=LIMIT).stdout.split()
            print("window test: the game's windows: " + (" ".join(windows) or "none") +
                  "; the window manager " + ("runs" if manager.poll() is None else "ended") +
                  " and wrote: " + open(manager_log).read() +
                  "; the game's standard error: " + open(err_path).read(), file=sys.stderr)
            # How each window stands, and where the game's threads wait (a
            # thread blocked for the display's answer shows there).
            for candidate in windows:
                info = subprocess.run(["xwininfo", "-id", candidate], env=display, capture_output=True, text=True,
                                      timeout=LIMIT).stdout
                print("window test: " + " ".join(line.strip() for line in info.splitlines()
                                                 if re.search(r"Map State|Width|Height|Absolute", line)),
                      file=sys.stderr)
            if shutil.which("gdb"):
                for name, process in (("the game", game), ("the window manager", manager)):
                    if process.poll() is not None:
                        continue
                    stacks = subprocess.run(["gdb", "-batch", "-p", str(process.pid), "-ex", "thread apply all bt 12"],
                                            capture_output=True, text=True, timeout=LIMIT * 2).stdout
                    print("window test: where %s waits:\n" % name + "\n".join(
                        line for line in stacks.splitlines() if line.startswith(("Thread", "#"))), file=sys.stderr)
            raise
        wait_for("the window to take the keyboard", lambda: subprocess.run(
            ["xdotool", "windowactivate", "--sync", window], env=display, capture_output=True,
            timeout=LIMIT).returncode == 0)

        def key(*names):
            run(["xdotool", "key", "--window", window, *names], env=display)

        def screenshot():
            """Ctrl+F5; the name of the file the game says it wrote."""
            before = open(err_path).read().count("screenshot")
            key("ctrl+F5")
            lines = wait_for("the screenshot line", lambda: re.findall(r"karomix: screenshot (\S+)\n",
                                                                        open(err_path).read())[before:])
            return lines[0]

        # The intro shows in the window although standard output goes to a file.
        if INTRO_IN_WINDOW:
            wait_for("the intro in the window", lambda: shows(display, window, work, intro, scale))
        else:
            print("skipped: the intro in the window with standard output sent to a file (not built yet)")
        # The name, then the difficulty prompt as the headless run showed it.
        wait_for("the name prompt", lambda: shows(display, window, work, name_prompt, scale))
        run(["xdotool", "type", "--delay", "60", "bob"], env=display)
        key("Return")
        wait_for("the difficulty prompt", lambda: shows(display, window, work, difficulty, scale))
        prompt_shot = screenshot()
        # A quick click: its press and release reach the window together, and the game still sees the press.
        run(["xdotool", "mousemove", "--window", window, "640", "600", "click", "1"], env=display)

        def field_shown():
            # The round's field: its green frame along the top, below the title lines.
            rows = scaled_back(grab_window(display, window, work), 640, 480, scale)
            return any(g > 100 and r < 60 and b < 60 for r, g, b in (rows[y][320] for y in range(44, 58)))
        wait_for("the round", field_shown)
        time.sleep(1)
        run(["xdotool", "mousemove", "--window", window, "300", "600"], env=display)
        round_shot = screenshot()

        def title_is(wanted):
            shown = subprocess.run(["xprop", "-id", window, "_NET_WM_NAME"], env=display, capture_output=True,
                                   timeout=LIMIT).stdout.decode("utf-8", "replace")
            return shown.strip().endswith('"%s"' % wanted)
        # The sound recording and the PC's pause, in the title.
        key("ctrl+F6")
        wait_for("the title to say recording", lambda: title_is("KAROMIX \u2014 recording"))
        key("ctrl+Num_Lock")
        wait_for("the title to say paused", lambda: title_is("KAROMIX \u2014 paused, recording"))
        key("x")
        wait_for("the pause to end", lambda: title_is("KAROMIX \u2014 recording"))
        key("ctrl+F6")
        wait_for("the title without the recording", lambda: title_is("KAROMIX"))
        sound = wait_for("the sound recording's line", lambda: re.findall(r"karomix: sound recorded in (\S+)\n",
                                                                          open(err_path).read()))[0]
        with open(os.path.join(play, sound), "rb") as file:
            wav = file.read()
        if wav[:4] != b"RIFF" or wav[8:16] != b"WAVEfmt " or struct.unpack("<I", wav[24:28])[0] != 48000 \
                or len(wav) <= 44:
            fail(sound + ": not a 48,000 Hz WAV file with sound in it")
        # Full screen and back, a screenshot taken meanwhile.
        def window_size():
            info = subprocess.run(["xwininfo", "-id", window], env=display, capture_output=True, text=True,
                                  timeout=LIMIT).stdout
            return tuple(int(re.search(name + r": (\d+)", info).group(1)) for name in ("Width", "Height"))
        windowed = window_size()
        key("F11")
        wait_for("full screen", lambda: window_size() == (1600, 1200))
        fullscreen_shot = screenshot()
        key("alt+Return")
        wait_for("the window again", lambda: window_size() == windowed)
        # Q must be held until the game's frame loop sees it.
        run(["xdotool", "keydown", "--window", window, "q"], env=display)
        time.sleep(0.6)
        run(["xdotool", "keyup", "--window", window, "q"], env=display)

        def settled():
            first = grab_window(display, window, work)
            time.sleep(0.3)
            return first if grab_window(display, window, work) == first else None
        wait_for("the question after the round", settled)

        def shot_of_a_still_screen():
            # The same picture before and after the screenshot: it is what the screenshot's moment showed.
            before = grab_window(display, window, work)
            name = screenshot()
            after = grab_window(display, window, work)
            return (name, after) if after == before else None
        asked_shot, asked = wait_for("a screenshot of the question", shot_of_a_still_screen)
        key("n")
        # A key ends the farewell's pause early.
        end = time.monotonic() + LIMIT
        while game.poll() is None and time.monotonic() < end:
            try:
                game.wait(timeout=1)
            except subprocess.TimeoutExpired:
                subprocess.run(["xdotool", "key", "--window", window, "space"], env=display, capture_output=True,
                               timeout=LIMIT)
        if game.poll() is None:
            fail("the game did not end after N")
        exit_code = game.returncode
        session_seconds = time.monotonic() - session_start
        out.close()
        err.close()
        if exit_code != 0:
            fail("exit code %d, expected 0; stderr: %s" % (exit_code, open(err_path).read()))
        # In the window the capture folder takes the hotkeys' screenshots and
        # sound recordings only (the whole session's sound is a headless
        # capture); the screenshot lines name them by absolute paths.
        for name in (prompt_shot, round_shot, fullscreen_shot, asked_shot):
            if not os.path.isabs(name) or os.path.realpath(os.path.dirname(name)) != os.path.realpath(shots):
                fail("the screenshot line names %s, expected a file of %s by its absolute path" % (name, shots))
        unexpected = sorted(f for f in os.listdir(shots) if not re.match(r"karomix-[0-9-]+\.(png|wav)$", f))
        if unexpected:
            fail("the window's capture folder holds more than the hotkeys' files: %s" % unexpected)
        record = open(os.path.join(play, "topscore.dat"), "rb").read()
        if not record.startswith(b'"Bob"\r\n'):
            fail("the record file holds %r, expected Bob's game" % record)
        if INTRO_IN_WINDOW and b"K A R O M I X" in open(os.path.join(play, "stdout.txt"), "rb").read():
            fail("the intro went to standard output instead of the window")

        # The recorded session replayed headless: the same screenshots and record file.
        replayed = os.path.join(work, "replayed")
        prepare_folder(replayed, build)
        if headless(build, replayed, replay_file) != 0:
            fail("the replay's exit code differs")
        if open(os.path.join(replayed, "topscore.dat"), "rb").read() != record:
            fail("the replay's record file differs")
        for name in (prompt_shot, round_shot, fullscreen_shot, asked_shot):
            base = os.path.basename(name)
            window_png = read_png(os.path.join(play, name))
            replay_png = read_png(os.path.join(replayed, "capture", base))
            if window_png != replay_png:
                fail(base + ": the window's screenshot differs from the replay's capture")
        # The same replay played in the window: the same shots and record file again.
        watched = os.path.join(work, "watched")
        prepare_folder(watched, build)
        env_watch = {k: v for k, v in display.items() if not k.startswith("KAROMIX_") and k != "COMSPEC"}
        env_watch.update({"KAROMIX_SCRIPT": replay_file, "KAROMIX_CAPTURE": os.path.join(watched, "capture"),
                          "KAROMIX_SCALE": "1", "SDL_AUDIODRIVER": "dummy"})
        watching = subprocess.Popen([os.path.join(build, "karomix")], cwd=watched, env=env_watch,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        processes.append(watching)
        try:
            # The replay takes as long as the session did.
            watching.wait(timeout=LIMIT + session_seconds)
        except subprocess.TimeoutExpired:
            fail("the replay in the window did not end")
        if watching.returncode != 0:
            fail("the replay in the window ended with %d: %s" % (watching.returncode, watching.stderr.read()))
        if open(os.path.join(watched, "topscore.dat"), "rb").read() != record:
            fail("the replay in the window saved another record")
        for name in (prompt_shot, round_shot, fullscreen_shot, asked_shot):
            base = os.path.basename(name)
            if read_png(os.path.join(watched, "capture", base)) != read_png(os.path.join(play, name)):
                fail(base + ": the replay in the window shot another screen")

        # The record the window's game set left its replay, which verifies against it.
        verified = subprocess.run([os.path.join(build, "karomix"), "--verify", os.path.join(play, "topscore.replay"),
                                   os.path.join(play, "topscore.dat")], capture_output=True, text=True,
                                  timeout=LIMIT)
        if verified.returncode != 0 or not verified.stdout.startswith("verified: Bob "):
            fail("the window's record replay does not verify: " + verified.stdout + verified.stderr)
        # Watched: in a private folder (the one it starts in keeps its own record), titled with the
        # record, 8 times as fast while Tab is held.
        score = record.split(b"\r\n")[1].decode()
        elsewhere = os.path.join(work, "elsewhere")
        os.makedirs(elsewhere)
        with open(os.path.join(elsewhere, "topscore.dat"), "wb") as file:
            file.write(b'"Else"\r\n1\r\n1\r\n')
        env_watch = {k: v for k, v in display.items() if not k.startswith("KAROMIX_") and k != "COMSPEC"}
        env_watch.update({"KAROMIX_SCALE": "1", "SDL_AUDIODRIVER": "dummy"})
        watch_start = time.monotonic()
        watching = subprocess.Popen([os.path.join(build, "karomix"), "--watch", os.path.join(play, "topscore.replay")],
                                    cwd=elsewhere, env=env_watch, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        processes.append(watching)

        def watch_window():
            if watching.poll() is not None:
                fail("the watched replay ended before its window showed: " + watching.stderr.read().decode())
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "^karomix$"], env=display,
                                   capture_output=True, text=True, timeout=LIMIT).stdout.split()
            return found[0] if found else None
        watch = wait_for("the watched replay's window", watch_window)

        def watch_title_is(wanted):
            shown = subprocess.run(["xprop", "-id", watch, "_NET_WM_NAME"], env=display, capture_output=True,
                                   text=True, timeout=LIMIT).stdout
            return shown.strip() == '_NET_WM_NAME(UTF8_STRING) = "%s"' % wanted
        wait_for("the watched replay's title", lambda: watch_title_is("KAROMIX \u2014 replay of Bob, " + score))
        run(["xdotool", "windowactivate", "--sync", watch], env=display)
        run(["xdotool", "keydown", "--window", watch, "Tab"], env=display)
        wait_for("the title of the fast replay", lambda: watch_title_is(
            "KAROMIX \u2014 replay of Bob, " + score + " \u2014 8\u00d7"))
        try:
            watching.wait(timeout=LIMIT + session_seconds)
        except subprocess.TimeoutExpired:
            fail("the watched replay did not end")
        run(["xdotool", "keyup", "Tab"], env=display)
        # Held fast, the game (which ends at its farewell) takes well under the session's time.
        if watching.returncode != 0 or time.monotonic() - watch_start > session_seconds * 0.5:
            fail("the watched replay ended with %d after %.1f s" % (watching.returncode,
                                                                    time.monotonic() - watch_start))
        if os.listdir(elsewhere) != ["topscore.dat"] or \
                open(os.path.join(elsewhere, "topscore.dat"), "rb").read() != b'"Else"\r\n1\r\n1\r\n':
            fail("watching a replay changed the folder it was started in")
        print("window test: the record's replay verified and was watched fast, %.1f s for a %.1f s session" %
              (time.monotonic() - watch_start, session_seconds))

        question = read_png(os.path.join(replayed, "capture", os.path.basename(asked_shot)))
        if scaled_back(asked, question[0], question[1], scale) != question[2]:
            fail("the window's picture at the question differs from the replay's capture")
        if read_png(os.path.join(play, prompt_shot)) != difficulty:
            fail("the screenshot at the difficulty prompt differs from the headless capture")
        print("window test: passed")
        return 0
    finally:
        harness.stop_all(processes)
        if os.environ.get("KAROMIX_KEEP_WINDOW_TEST"):
            print("window test: files kept in " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
