#!/usr/bin/env python3
"""Measures what the game's window costs, as a player would run it.

Starts the game under Xvfb (1920 x 1080, openbox as window manager), drives it
with XTest through the name entry into a round, and prints for each
configuration (scale 1, scale 2, full screen): CPU of the whole process (all
threads, and each thread's share and wake-ups per second) at the difficulty
prompt and in play, threads, RSS, start to the first
picture, audio gaps and input latency (a mouse move to the first picture that
shows the paddle at its new place, read back from the X server), and the time
from SIGTERM in play to the end of the process.

Sound runs through SDL's disk audio driver, which pulls samples at the
device's real pace without a sound card; gaps are counted twice: by the game
where the device pulls (KAROMIX_STATS=1, when the game reports them) and here,
as runs of silence cut into a sounding wave in the samples the device wrote.

    tools/measure_window.py [--build build [--build other]] [--display N] [--only scale2]
                            [--play 15] [--moves 200] [--busy 0] [--minutes 0] [--pinned 5]

--pinned measures each build again with the game's threads held to the CPUs
given: on a virtual machine a thread woken on an idle CPU costs several times
what it costs on a CPU that is already running (the CPU's exit from idle).

Needs Xvfb, openbox and xdotool (`make measure` installs them).
"""
import argparse
import ctypes
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from array import array

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import proc_cpu  # noqa: E402
import xvfb as xvfb_server  # noqa: E402

CONFIGS = {
    "scale1": {"KAROMIX_SCALE": "1"},
    "scale2": {"KAROMIX_SCALE": "2"},
    "full": {"KAROMIX_FULLSCREEN": "on"},
}
DESKTOP = (1920, 1080)
SAMPLE_RATE = 48000
PADDLE_Y = 350          # screen row the pointer holds; the paddle covers 350..352
MOVE_XS = (200, 440)    # screen columns the latency moves alternate between
CYAN = (85, 255, 255)   # the paddle's colour 11


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class X:
    """The few Xlib and XTest calls the measurement needs, through ctypes."""

    def __init__(self, display):
        self.lib = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.tst = ctypes.cdll.LoadLibrary("libXtst.so.6")
        lib = self.lib
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XGetImage.restype = ctypes.POINTER(XImage)
        lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        lib.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        lib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                              ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                              ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        self.tst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                  ctypes.c_ulong]
        lib.XStringToKeysym.restype = ctypes.c_ulong
        lib.XStringToKeysym.argtypes = [ctypes.c_char_p]
        lib.XKeysymToKeycode.restype = ctypes.c_ubyte
        lib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.tst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        # A window that goes away between two calls must not end the measurement.
        self._ignore = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        lib.XSetErrorHandler(self._ignore)
        self.display = lib.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError("cannot open display " + display)
        self.root = lib.XDefaultRootWindow(self.display)

    def origin(self, window):
        x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        self.lib.XTranslateCoordinates(self.display, window, self.root, 0, 0, ctypes.byref(x), ctypes.byref(y),
                                       ctypes.byref(child))
        return x.value, y.value

    def rows(self, window, x, y, width, height):
        """RGB bytes of a window area, row after row, or None."""
        image = self.lib.XGetImage(self.display, window, x, y, width, height, 0xFFFFFFFF, 2)
        if not image:
            return None
        im = image.contents
        size = im.bytes_per_line * im.height
        data = ctypes.string_at(im.data, size)
        bpl = im.bytes_per_line
        self.lib.XDestroyImage(image)
        return data, bpl

    def move(self, x, y):
        self.tst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.lib.XFlush(self.display)

    def key(self, *names):
        """Presses the keys named (X keysym names) in turn and releases them
        in reverse, at once: no program to start, as with xdotool, whose own
        start-up on a busy host varies by milliseconds."""
        lib = self.lib
        codes = [lib.XKeysymToKeycode(self.display, lib.XStringToKeysym(n.encode())) for n in names]
        for code in codes:
            self.tst.XTestFakeKeyEvent(self.display, code, 1, 0)
        for code in reversed(codes):
            self.tst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.lib.XFlush(self.display)


def xdotool(*args, display):
    return subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": display},
                          capture_output=True, text=True).stdout.strip()


def window_geometry(display, window):
    out = xdotool("getwindowgeometry", "--shell", str(window), display=display)
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0))


def picture_rect(width, height):
    """The picture at 4:3, centred, as the window shows it by default."""
    if width * 3 <= height * 4:
        w, h = width, width * 3 // 4
    else:
        w, h = height * 4 // 3, height
    return (width - w) // 2, (height - h) // 2, w, h


class Process:
    def __init__(self, pid):
        self.pid = pid

    def cpu_seconds(self):
        stat = proc_cpu.process_stat(self.pid)
        if stat is None:
            raise RuntimeError(f"the game (process {self.pid}) has ended")
        return stat.cpu_seconds

    def thread_seconds(self):
        """CPU seconds of each thread, summed by the thread's name (the process's own thread is "main")."""
        return proc_cpu.thread_seconds([self.pid], main="main")

    def thread_wakeups(self):
        """Times each thread has slept and been woken (its voluntary context
        switches), summed by the thread's name."""
        return proc_cpu.thread_wakeups([self.pid], main="main")

    def status(self, key):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        return 0


def cpu_shares(readers, seconds, during=None):
    """Shares of one core over `seconds` of real time (spent in during(seconds),
    or asleep), one for each reader of CPU seconds so far: a reader gives a
    number, or a dict of numbers by name (then a dict of shares comes back)."""
    before, start = [read() for read in readers], time.monotonic()
    if during:
        during(seconds)
    else:
        time.sleep(seconds)
    elapsed = time.monotonic() - start

    def share(first, last):
        if isinstance(last, dict):
            return {name: 100.0 * (cpu - first.get(name, 0)) / elapsed for name, cpu in last.items()}
        return 100.0 * (last - first) / elapsed
    return [share(first, read()) for first, read in zip(before, readers)]


def cpu_share(process, seconds, during=None):
    """Share of one core the process took over `seconds` of real time, each
    thread's share by its name, and each thread's wake-ups per second."""
    total, threads, wakeups = cpu_shares([process.cpu_seconds, process.thread_seconds, process.thread_wakeups],
                                         seconds, during)
    # A share of 100 % is one per second here.
    return total, threads, {name: count / 100.0 for name, count in wakeups.items()}


def count_gaps(raw_path):
    """Sound cut in a sounding wave: a run of 0.5 ms or more of one value
    (silence, or a level held) right after a loud sample. The wave never stays
    on one loud value that long: the filters move it every sample, and a tone
    that ends decays through them rather than dropping straight to zero."""
    samples = array("h")
    with open(raw_path, "rb") as f:
        samples.frombytes(f.read())
    gaps, i, n = 0, 1, len(samples)
    shortest = SAMPLE_RATE // 2000
    while i < n:
        loud = abs(samples[i - 1]) >= 256
        if loud and (samples[i] == 0 or samples[i] == samples[i - 1]):
            value, j = samples[i], i
            while j < n and samples[j] == value:
                j += 1
            if j - i >= shortest and j < n:
                gaps += 1
            i = j
        else:
            i += 1
    return gaps, n / SAMPLE_RATE


def sweep(x, window, rect, seconds):
    """The pointer swings along the paddle's row as a player's hand would, every 16 ms."""
    ox, oy = x.origin(window)
    end = time.monotonic() + seconds
    step = 0
    while time.monotonic() < end:
        sx = 320 + int(250 * ((step % 120) / 60 - 1 if (step // 120) % 2 else 1 - (step % 120) / 60))
        x.move(ox + rect[0] + sx * rect[2] // 640, oy + rect[1] + PADDLE_Y * rect[3] // 480)
        step += 1
        time.sleep(0.016)


def paddle_column(x, window, rect):
    """Screen column of the paddle's centre read back from the window, or None."""
    wy = rect[1] + (PADDLE_Y + 1) * rect[3] // 480 + rect[3] // 960
    got = x.rows(window, rect[0], wy, rect[2], 1)
    if not got:
        return None
    data, _ = got
    xs = [i for i in range(0, len(data) // 4)
          if data[4 * i + 2] < 170 and data[4 * i + 1] > 200 and data[4 * i] > 200]
    if not xs:
        return None
    return (xs[0] + xs[-1]) / 2 * 640 / rect[2]


def latencies(x, window, rect, moves):
    ox, oy = x.origin(window)
    results = []
    for k in range(moves):
        target = MOVE_XS[k % 2]
        time.sleep(0.02 + (k % 5) * 0.006)
        start = time.monotonic()
        x.move(ox + rect[0] + target * rect[2] // 640 + rect[2] // 1280, oy + rect[1] + PADDLE_Y * rect[3] // 480)
        while time.monotonic() - start < 0.5:
            column = paddle_column(x, window, rect)
            if column is not None and abs(column - target) <= 3:
                results.append((time.monotonic() - start) * 1000)
                break
    return results


def game_stats(stderr_text):
    """`karomix: stats NAME VALUE...` lines the game writes at exit with KAROMIX_STATS=1."""
    stats = {}
    for line in stderr_text.splitlines():
        m = re.match(r"karomix: stats (\S+) (.*)", line)
        if m:
            stats[m.group(1)] = m.group(2)
    return stats


class DiskAudio:
    """SDL's disk driver writes its file afresh at each opening of the device,
    and the game closes its device while the sound is silent: the driver
    writes into a FIFO here, and each opening's samples are added to one file."""

    def __init__(self, work):
        self.fifo = os.path.join(work, "audio.fifo")
        self.raw = os.path.join(work, "audio.raw")
        self.opens = 0
        self.done = False
        os.mkfifo(self.fifo)
        open(self.raw, "wb").close()
        self.thread = threading.Thread(target=self._collect, daemon=True)
        self.thread.start()

    def _collect(self):
        with open(self.raw, "ab") as out:
            while not self.done:
                with open(self.fifo, "rb") as f:
                    if self.done:
                        return
                    self.opens += 1
                    while chunk := f.read(65536):
                        out.write(chunk)
                out.flush()

    def stop(self):
        self.done = True
        try:
            os.close(os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass
        self.thread.join(timeout=2)


def measure(name, settings, args, build, display, x, cpus=None):
    work = tempfile.mkdtemp(prefix="karomix-measure-")
    shutil.copy(os.path.join(args.source, "data", "topscore.dat"), work)
    shutil.copy(os.path.join(build, "opening.com"), work)
    disk = DiskAudio(work)
    raw = disk.raw
    env = {**os.environ, "DISPLAY": display, "SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": disk.fifo,
           "KAROMIX_STATS": "1", **settings}
    env.pop("KAROMIX_VIDEO", None)
    err = open(os.path.join(work, "stderr.txt"), "w+")
    start = time.monotonic()
    # taskset runs the game in its own place: the process is the game's.
    command = (["taskset", "-c", cpus] if cpus else []) + [os.path.abspath(os.path.join(build, "karomix"))]
    game = subprocess.Popen(command, cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    process = Process(game.pid)
    row = {"config": name, "build": build + (f" on CPUs {cpus}" if cpus else "")}
    def find_window():
        # SDL may put a new X window in place of its first one: the largest shown one.
        found = xdotool("search", "--onlyvisible", "--pid", str(game.pid), "--name", "KAROMIX", display=display).split()
        sizes = [(window_geometry(display, int(w)), int(w)) for w in found]
        sizes = [(w * h, (w, h), window) for (w, h), window in sizes if w > 0]
        return max(sizes)[1:] if sizes else ((0, 0), 0)

    (width, height), window = (0, 0), 0
    while not width and time.monotonic() - start < 10:
        (width, height), window = find_window()
    row["window_ms"] = (time.monotonic() - start) * 1000
    while time.monotonic() - start < 10:
        (width, height), window = find_window()
        got = x.rows(window, 0, 0, width, height) if window else None
        if got and any(got[0][c::4].count(0) < len(got[0]) // 4 for c in range(3)):
            break
        time.sleep(0.002)
    row["first_picture_ms"] = (time.monotonic() - start) * 1000
    time.sleep(0.5)
    (width, height), window = find_window()
    rect = picture_rect(width, height)
    row["window"] = f"{width}x{height}"
    xdotool("windowfocus", str(window), display=display)

    # The name prompt waits from about 4 s after the intro.
    time.sleep(max(0.0, 5.0 - (time.monotonic() - start)))
    xdotool("type", "--delay", "60", "meter", display=display)
    xdotool("key", "Return", display=display)
    time.sleep(3.0)  # the mouse message, then the difficulty prompt
    row["cpu_prompt"], row["threads_prompt"], row["wakeups_prompt"] = cpu_share(process, args.prompt)

    ox, oy = x.origin(window)
    x.move(ox + rect[0] + rect[2] // 2, oy + rect[1] + rect[3] // 2)
    # The game polls the button's state: a hand holds it a while.
    xdotool("mousedown", "1", display=display)
    time.sleep(0.15)
    xdotool("mouseup", "1", display=display)
    time.sleep(3.6)  # the standby message
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(args.busy)]
    lat, quiet = [], []
    try:
        play_start = time.monotonic()
        row["cpu_play"], row["threads_play"], row["wakeups_play"] = cpu_share(
            process, args.play, lambda s: sweep(x, window, rect, s))
        row["threads"] = process.status("Threads")
        row["rss_mb"] = process.status("VmRSS") / 1024
        lat = latencies(x, window, rect, args.moves)
        # The game's own tones hold its frame loop (a tone waits for the one
        # before it): timed again with the sound switched off (s).
        xdotool("key", "s", display=display)
        quiet = latencies(x, window, rect, args.moves)
        xdotool("key", "s", display=display)
        # A long session: round after round, Y held now and then (only the
        # round-complete screen takes it) while the pointer sweeps.
        while time.monotonic() - play_start < args.minutes * 60:
            xdotool("keydown", "y", display=display)
            sweep(x, window, rect, 0.5)
            xdotool("keyup", "y", display=display)
            sweep(x, window, rect, 1.5)
        row["played_s"] = time.monotonic() - play_start
    finally:
        for b in busy:
            b.kill()
            b.wait()
    row["peak_rss_mb"] = process.status("VmHWM") / 1024
    # Closing: from SIGTERM in play to the end of the process.
    closing = time.monotonic()
    game.send_signal(signal.SIGTERM)
    try:
        game.wait(timeout=15)
    except subprocess.TimeoutExpired:
        game.kill()
        game.wait()
    row["close_ms"] = (time.monotonic() - closing) * 1000
    disk.stop()
    row["device_opens"] = disk.opens
    err.seek(0)
    stats = game_stats(err.read())
    err.close()
    row["gaps_seen"], row["audio_s"] = count_gaps(raw) if os.path.exists(raw) else (-1, 0)
    row["stats"] = stats
    row["moves_seen"] = len(lat)
    row["lat_mean"] = statistics.mean(lat) if lat else float("nan")
    row["lat_max"] = max(lat) if lat else float("nan")
    row["lat_p90"] = sorted(lat)[int(len(lat) * 0.9)] if lat else float("nan")
    row["quiet_mean"] = statistics.mean(quiet) if quiet else float("nan")
    row["quiet_max"] = max(quiet) if quiet else float("nan")
    row["quiet_moves"] = len(quiet)
    shutil.rmtree(work, ignore_errors=True)
    return row


def start_display(number=None):
    display, xvfb = xvfb_server.start(DESKTOP[0], DESKTOP[1], number)
    wm = subprocess.Popen(["openbox"], env={**os.environ, "DISPLAY": display},
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    return display, [wm, xvfb]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", default=os.path.dirname(here))
    parser.add_argument("--build", action="append",
                        help="the build folder (build); given more than once, each configuration is measured "
                             "with each build in turn, side by side")
    parser.add_argument("--display", type=int, help="X display number for Xvfb (a free one if not given)")
    parser.add_argument("--only", action="append", choices=sorted(CONFIGS), help="measure only these")
    parser.add_argument("--prompt", type=float, default=8, help="seconds measured at the difficulty prompt")
    parser.add_argument("--play", type=float, default=15, help="seconds of play measured per round")
    parser.add_argument("--moves", type=int, default=200, help="mouse moves timed for the latency")
    parser.add_argument("--minutes", type=float, default=0, help="play on, round after round, this long in all")
    parser.add_argument("--busy", type=int, default=0, help="busy processes on other cores meanwhile")
    parser.add_argument("--pinned", metavar="CPUS",
                        help="measure each build a second time, right after, with all the game's threads held to "
                             "these CPUs (taskset -c CPUS; the display and this script stay where they are)")
    args = parser.parse_args()
    builds = args.build or [os.path.join(os.path.dirname(here), "build")]
    for tool in ("Xvfb", "openbox", "xdotool"):
        if not shutil.which(tool):
            sys.exit(f"measure_window: {tool} is missing (make measure installs it)")
    display, helpers = start_display(args.display)
    rows = []
    try:
        x = X(display)
        for name in args.only or ["scale1", "scale2", "full"]:
            for build in builds:
                for cpus in [None] + ([args.pinned] if args.pinned else []):
                    rows.append(measure(name, CONFIGS[name], args, build, display, x, cpus))
                    print(f"measured {name} ({rows[-1]['build']})", file=sys.stderr)
    finally:
        for h in helpers:
            h.terminate()
            h.wait()
    header = ("config", "build", "window", "cpu prompt %", "cpu play %", "threads", "rss MB", "peak MB", "window ms",
              "1st picture ms", "gaps seen", "gaps device", "audio s", "played s", "lat mean", "lat p90", "lat max", "moves",
              "quiet lat mean", "quiet lat max", "quiet moves", "close ms", "device opens")
    print(" | ".join(header))
    for r in rows:
        s = r["stats"]
        print(" | ".join([r["config"], r["build"], r["window"], f"{r['cpu_prompt']:.1f}", f"{r['cpu_play']:.1f}",
                          str(r["threads"]), f"{r['rss_mb']:.0f}", f"{r['peak_rss_mb']:.0f}",
                          f"{r['window_ms']:.0f}", f"{r['first_picture_ms']:.0f}", str(r["gaps_seen"]),
                          s.get("audio_gaps", "-"), f"{r['audio_s']:.0f}", f"{r.get('played_s', 0):.0f}", f"{r['lat_mean']:.1f}",
                          f"{r['lat_p90']:.1f}", f"{r['lat_max']:.1f}", str(r["moves_seen"]),
                          f"{r['quiet_mean']:.1f}", f"{r['quiet_max']:.1f}", str(r["quiet_moves"]),
                          f"{r['close_ms']:.0f}", str(r["device_opens"])]))
    for r in rows:
        label = f"{r['config']} ({r['build']})"
        for when in ("prompt", "play"):
            shares = sorted(r[f"threads_{when}"].items(), key=lambda item: -item[1])
            print(f"    {label} cpu % by thread, {when}: " +
                  ", ".join(f"{name} {share:.2f}" for name, share in shares))
            wakeups = r[f"wakeups_{when}"]
            print(f"    {label} wake-ups per second by thread, {when}: " +
                  ", ".join(f"{name} {wakeups.get(name, 0):.0f}" for name, _ in shares))
        for key, value in sorted(r["stats"].items()):
            print(f"    {label} game stats: {key} {value}")


if __name__ == "__main__":
    main()
