#!/usr/bin/python3
"""Measures the game's sound through real sound servers, as a player hears it.

Starts a private sound server (PipeWire with WirePlumber and pipewire-pulse,
or PulseAudio) under its own runtime folder and session bus, with a null sink
as the default output, and for each SDL audio driver and each load plays the
game in a window (Xvfb 1920 x 1080, openbox, scale 2) for the given time,
round after round, while the sink's monitor is recorded. The game records
its own render of the same sound meanwhile (Ctrl+F6): the sink's recording is
aligned with it tone burst by tone burst.

Reported per run: the gaps the game counted (KAROMIX_STATS=1), samples the
recording holds beyond the render (inserted) or misses (lost), each move
with its place in the render and the quiet before it (after 2 s of quiet the
device was closed), tone bursts damaged in the recording, the device's
reopenings, the game's sound latency (its own figure, and when its maximum
came), how far
the game's clock fell behind real time between the two Ctrl+F6 presses
(and the game's own figure of it),
the machine thread's worst lateness and the device's longest wait between two
pulls (whose stall it was), CPU of the game and of the servers at the
difficulty prompt and in play, and each of their threads' scheduling and CPU;
through PipeWire with --graph-errors, each node of its graph with its
quantum and the errors the server counted for it (pw-top).

    tools/measure_sound.py [--build build] [--seconds 600] [--busy 0 --busy 5]
                           [--run pipewire:pulseaudio --run pipewire:pipewire
                            --run pulseaudio:pulseaudio] [--env NAME=VALUE] [--keep]
                           [--record-latency 10] [--reference-clicks] [--stream-latency]
                           [--sink-property NAME=VALUE] [--graph-errors]

Needs Xvfb, openbox, xdotool, dbus, PipeWire (pipewire, wireplumber,
pipewire-pulse), PulseAudio, pulseaudio-utils and numpy (`make measure-sound`
installs them).
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure_window as mw  # noqa: E402
import proc_cpu  # noqa: E402

SAMPLE_RATE = 48000
SINK = "karomix_null"
RUNS = ("pipewire:pulseaudio", "pipewire:pipewire", "pulseaudio:pulseaudio")
LOUD = 1024               # a sample this loud belongs to a tone
QUIET_BLOCKS = 5          # 5 ms below it before a burst starts
BLOCK = SAMPLE_RATE // 1000
LIKENESS = 0.9            # correlation still taken as the same burst
JITTER = 3                # samples a resampling server may move a burst by
# The latency a recording of the sink asks (ms). Through PipeWire the smallest
# latency asked of a sink sets its cycle: one far above the game's own makes
# the cycle change each time the game opens or closes its device.
RECORD_LATENCY_MS = 10


def private_session(args):
    """Runs this script again under its own session bus and runtime folder."""
    runtime = tempfile.mkdtemp(prefix="karomix-sound-")
    # pipewire-pulse looks for its folder there and makes it if missing; a
    # client asking meanwhile (pactl, waiting for the server) makes it too,
    # and pipewire-pulse then fails with "File exists".
    os.mkdir(os.path.join(runtime, "pulse"), 0o700)
    env = {**os.environ, "XDG_RUNTIME_DIR": runtime, "XDG_STATE_HOME": os.path.join(runtime, "state"),
           "XDG_CONFIG_HOME": os.path.join(runtime, "config"), "KAROMIX_SOUND_SESSION": runtime}
    env.pop("PULSE_SERVER", None)
    env.pop("PIPEWIRE_REMOTE", None)
    try:
        return subprocess.call(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
                               env=env)
    finally:
        shutil.rmtree(runtime, ignore_errors=True)


class Server:
    """A private sound server with a null sink as its default output."""

    def __init__(self, kind, log_dir, sink_properties=()):
        self.kind = kind
        self.processes = []
        log = open(os.path.join(log_dir, kind + ".log"), "w")
        if kind == "pipewire":
            self.processes.append(subprocess.Popen(["pipewire"], stdout=log, stderr=log))
            time.sleep(0.3)
            self.processes.append(subprocess.Popen(["wireplumber"], stdout=log, stderr=log))
            self.processes.append(subprocess.Popen(["pipewire-pulse"], stdout=log, stderr=log))
        else:
            self.processes.append(subprocess.Popen(
                ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                 "-L", "module-native-protocol-unix", "-L", "module-always-sink"], stdout=log, stderr=log))
        for _ in range(300):
            if subprocess.run(["pactl", "info"], capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        else:
            self.stop()
            log.close()
            with open(os.path.join(log_dir, kind + ".log")) as f:
                tail = f.read()[-2000:]
            raise RuntimeError(f"{kind} did not start; its log ends:\n{tail}")
        load = ["pactl", "load-module", "module-null-sink", f"sink_name={SINK}", f"rate={SAMPLE_RATE}", "channels=1"]
        if sink_properties:
            load.append("sink_properties=" + " ".join(sink_properties))
        subprocess.run(load, capture_output=True, check=True)
        # PipeWire refuses it ("Not supported") until its session manager has made its default-device record.
        for _ in range(300):
            if subprocess.run(["pactl", "set-default-sink", SINK], capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        else:
            self.stop()
            raise RuntimeError(f"{kind} never took {SINK} as its default sink")
        time.sleep(0.5)

    def cpu_seconds(self):
        return proc_cpu.cpu_seconds(p.pid for p in self.processes if p.poll() is None)

    def stop(self):
        for p in reversed(self.processes):
            p.terminate()
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def bursts(samples):
    """Sample indices where a tone starts after a quiet spell."""
    n = len(samples) // BLOCK
    loud = np.abs(samples[:n * BLOCK].astype(np.int32)).reshape(n, BLOCK).max(axis=1) >= LOUD
    starts = []
    quiet = QUIET_BLOCKS
    # Runs of loud blocks preceded by enough quiet ones.
    edges = np.flatnonzero(np.diff(loud.astype(np.int8)) == 1) + 1
    previous_end = -quiet
    ends = np.flatnonzero(np.diff(loud.astype(np.int8)) == -1) + 1
    end_at = 0
    for e in edges:
        while end_at < len(ends) and ends[end_at] <= e:
            previous_end = ends[end_at]
            end_at += 1
        if e - previous_end >= quiet:
            block = samples[e * BLOCK:(e + 1) * BLOCK]
            starts.append(e * BLOCK + int(np.argmax(np.abs(block.astype(np.int32)) >= LOUD)))
    return np.array(starts, dtype=np.int64), loud


def likeness(a, b):
    """Normalised correlation of two equal pieces: 1 for the same wave."""
    a = a.astype(np.float64)
    b = b.astype(np.float64)
    size = np.sqrt(np.dot(a, a) * np.dot(b, b))
    return float(np.dot(a, b) / size) if size > 0 else 0.0


def envelope(samples):
    """The loudest sample of each millisecond."""
    n = len(samples) // BLOCK
    return np.abs(samples[:n * BLOCK].astype(np.int32)).reshape(n, BLOCK).max(axis=1)


def quiet_before(loud, start):
    """Milliseconds of quiet in front of the sample `start` (loud: bursts'
    loud blocks)."""
    block = start // BLOCK
    earlier = np.flatnonzero(loud[:block])
    return block - (int(earlier[-1]) + 1 if len(earlier) else 0)


def compare(recorded, rendered):
    """Aligns the recording with the render burst by burst: (bursts, matched,
    inserted samples, lost samples, damaged bursts, jumps). Each jump is
    (the burst's time in the render in s, samples inserted (+) or lost (-)
    in front of it, ms of quiet before it in the render). A server's resampling
    moves the wave by a fraction of a sample and its edges by a few thousand
    levels: bursts are matched by correlation, and a burst that moved by
    JITTER samples or less has not moved."""
    ours, our_loud = bursts(rendered)
    theirs, _ = bursts(recorded)
    jumps = []
    if len(ours) == 0 or len(theirs) == 0:
        return len(ours), 0, 0, 0, 0, jumps
    probe = 480
    offset = None
    inserted = lost = damaged = matched = 0
    for k, start in enumerate(ours):
        piece = rendered[start:start + probe]
        if len(piece) < probe:
            break
        if offset is None:
            candidates = theirs
        else:
            expected = start + offset
            lo = np.searchsorted(theirs, expected - SAMPLE_RATE // 2)
            hi = np.searchsorted(theirs, expected + 5 * SAMPLE_RATE)
            candidates = theirs[lo:hi]
        # Tones repeat: of the places that hold this burst, the one nearest
        # to where the last burst put it.
        best = None
        for c in candidates:
            if c - JITTER < 0 or c + JITTER + probe > len(recorded):
                continue
            lag = max(range(-JITTER, JITTER + 1), key=lambda d: likeness(recorded[c + d:c + d + probe], piece))
            if likeness(recorded[c + lag:c + lag + probe], piece) < LIKENESS:
                continue
            place = int(c) + lag
            if best is None or offset is None or abs(place - start - offset) < abs(best - start - offset):
                best = place
            if offset is None or place - start >= offset:
                break
        if best is None:
            continue
        matched += 1
        new_offset = best - int(start)
        if offset is not None and abs(new_offset - offset) > JITTER:
            jumps.append((start / SAMPLE_RATE, new_offset - offset, quiet_before(our_loud, int(start))))
            if new_offset > offset:
                inserted += new_offset - offset
            else:
                lost += offset - new_offset
        if offset is None or abs(new_offset - offset) > JITTER:
            offset = new_offset
        # A burst is damaged where, up to the next one, a millisecond of it
        # that sounds loud in the render is nearly silent in the recording.
        end = ours[k + 1] if k + 1 < len(ours) else len(rendered)
        end = min(end, start + SAMPLE_RATE)
        a = envelope(rendered[start:end])
        b = envelope(recorded[start + offset:end + offset])
        m = min(len(a), len(b)) - 1
        if m > 0 and np.any((a[:m] >= 4 * LOUD) & (b[:m] < a[:m] // 4)):
            damaged += 1
    return len(ours), matched, inserted, lost, damaged, jumps


def jump_summary(jumps):
    """Where the recording moved against the render: after a quiet spell
    long enough for the device to close, or within play."""
    closed = [j for j in jumps if j[2] >= 2000]
    lines = [f"{len(jumps)} jumps, {len(closed)} after 2 s of quiet (the device closed): "
             f"{sum(j[1] for j in closed):+d} samples there, {sum(j[1] for j in jumps if j[2] < 2000):+d} elsewhere"]
    lines += [f"at {t:.2f} s in the render: {n:+d} samples after {q} ms of quiet" for t, n, q in jumps[:40]]
    return lines


class StreamLatency:
    """What the server says of the game's stream (pactl list sink-inputs)
    every `period` seconds: per stream (each opening of the device is one),
    its first time seen from `start` and the server's latencies of it in ms,
    its own buffer's and the sink's."""

    def __init__(self, pid, start, period=0.2):
        self.pid = pid
        self.start = start
        self.period = period
        self.streams = {}
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.done.wait(self.period):
            out = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, text=True).stdout
            now = time.monotonic() - self.start
            for block in out.split("Sink Input #")[1:]:
                index = int(block.split()[0])
                if f'application.process.id = "{self.pid}"' not in block:
                    continue
                buffer = re.search(r"Buffer Latency: (\d+) usec", block)
                sink = re.search(r"Sink Latency: (\d+) usec", block)
                if not buffer or not sink:
                    continue
                stream = self.streams.setdefault(index, {"from": now, "buffer": [], "sink": []})
                stream["buffer"].append(int(buffer.group(1)) / 1000)
                stream["sink"].append(int(sink.group(1)) / 1000)

    def stop(self):
        self.done.set()
        self.thread.join()

    def lines(self):
        def spread(values):
            v = sorted(values)
            return f"median {v[len(v) // 2]:.1f} ({v[0]:.1f} to {v[-1]:.1f})"
        return [f"stream {i} from {s['from']:.1f} s: the server's latency of it {spread(s['buffer'])} ms in its "
                f"buffer, {spread(s['sink'])} ms in the sink ({len(s['buffer'])} looks)"
                for i, s in sorted(self.streams.items())]


class GraphErrors:
    """What PipeWire's own monitor (pw-top) shows of its graph while it runs:
    per node its quantum and its errors (the cycles it did not finish in
    time, counted by the server), from the last screen it drew. pw-top has
    no batch mode in 0.3: it runs on a terminal of its own (script)."""

    ROW = re.compile(r"\r?\x1b\[\d+(?:;1H|d)")  # a new row: to its start, or to its line

    def __init__(self):
        self.output = []
        self.process = subprocess.Popen(["script", "-q", "-c", "stty cols 200 rows 60; exec pw-top", "/dev/null"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        env={**os.environ, "TERM": "xterm"})
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        for chunk in iter(lambda: self.process.stdout.read1(65536), b""):
            self.output.append(chunk)
            # Only the last screens matter.
            if len(self.output) > 64:
                del self.output[:32]

    def stop(self):
        """The nodes of the last screen: (state, id, quantum, errors, the rest of its row)."""
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.thread.join(timeout=5)
        text = b"".join(self.output).decode(errors="replace")
        screens = [s for s in text.split("\x1b[H\x1b[2J") if "ERR" in s]
        if len(screens) < 2:
            return []
        nodes = []
        # The last screen drawn whole (the very last may be cut off).
        for row in self.ROW.split(screens[-2])[1:]:
            row = re.sub(r"\x1b\[\d+G|\x1b\[\d+;\d+H", " ", row)
            row = re.sub(r"\x1b(\[[0-9;?]*[A-Za-z]|\([A-Z0-9])|\r", "", row)
            fields = row.split()
            if len(fields) < 9 or not fields[1].isdigit() or not fields[8].isdigit():
                continue
            nodes.append((fields[0], int(fields[1]), fields[2], int(fields[8]), " ".join(fields[9:])))
        return nodes


CLICK = 300               # the reference clicks' level, below LOUD


def click_moves(recorded):
    """Where the reference clicks, one a second, are not a second apart in
    the recording: (the click's place in s, samples more (+) or fewer (-)
    than a second since the click before). Clicks under the game's tones
    are not found; only those in its silence count."""
    x = recorded.astype(np.int32)
    found = np.flatnonzero((x[1:-1] >= CLICK * 3 // 4) & (x[1:-1] <= CLICK * 5 // 4) &
                           (np.abs(x[:-2]) < 32) & (np.abs(x[2:]) < 32)) + 1
    moves = []
    for a, b in zip(found, found[1:]):
        seconds = round((b - a) / SAMPLE_RATE)
        if seconds >= 1 and abs(b - a - seconds * SAMPLE_RATE) > JITTER:
            moves.append((b / SAMPLE_RATE, int(b - a - seconds * SAMPLE_RATE)))
    return len(found), moves


def read_wav(path):
    with wave.open(path, "rb") as w:
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")


def key_presses(replay, key):
    """Emulated times at which a replay presses `key`."""
    times = []
    with open(replay) as f:
        for line in f:
            m = re.match(r"\s*(\d+(?:\.\d+)?)\s+down\s+(\S+)\s*$", line)
            if m and m.group(2) == key:
                times.append(float(m.group(1)))
    return times


def thread_priorities(pids, cpu_before, wall):
    """Each thread of these processes: name, scheduling class, real-time
    priority or nice level (the busy loads run at nice 0, SCHED_OTHER), and
    its share of a core since `cpu_before` (proc_cpu.thread_seconds_by_id of each pid)."""
    lines = []
    for pid in pids:
        try:
            out = subprocess.run(["ps", "-Lo", "tid=,cls=,rtprio=,ni=,comm=", "-p", str(pid)], capture_output=True,
                                 text=True).stdout
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        now = proc_cpu.thread_seconds_by_id(pid)
        threads = []
        for t in out.splitlines():
            parts = t.split(None, 4)
            if len(parts) < 5:
                continue
            tid, cls, rtprio, ni, comm = int(parts[0]), parts[1], parts[2], parts[3], parts[4].strip()
            share = 100.0 * (now.get(tid, 0.0) - cpu_before.get(pid, {}).get(tid, 0.0)) / wall
            level = f"{cls} {rtprio}" if cls in ("FF", "RR") else f"{cls} nice {ni}"
            threads.append(f"{comm} ({level}, {share:.1f} %)")
        lines.append(f"{name}: " + ", ".join(threads))
    return lines


def play(run, server, args, display, x, busy):
    kind, driver = run.split(":")
    work = tempfile.mkdtemp(prefix="karomix-sound-run-")
    for name in ("topscore.dat",):
        shutil.copy(os.path.join(args.source, "data", name), work)
    shutil.copy(os.path.join(args.build, "opening.com"), work)
    raw = os.path.join(work, "sink.raw")
    recorder = subprocess.Popen(["parecord", f"--device={SINK}.monitor", f"--rate={SAMPLE_RATE}", "--channels=1",
                                 "--format=s16le", "--raw", f"--latency-msec={args.record_latency}", raw])
    clicks = None
    if args.reference_clicks:
        # A second client that plays a faint click every second all along:
        # the clicks' spacing in the recording tells whether the recording
        # itself skipped, or the game's stream moved.
        train = np.zeros(SAMPLE_RATE * int(args.seconds + 60), dtype="<i2")
        train[::SAMPLE_RATE] = CLICK
        clicks = subprocess.Popen(["pacat", "--playback", f"--device={SINK}", f"--rate={SAMPLE_RATE}", "--channels=1",
                                   "--format=s16le", "--raw", f"--latency-msec={args.record_latency}"],
                                  stdin=subprocess.PIPE)
        def feed_clicks():
            try:
                clicks.stdin.write(train.tobytes())
                clicks.stdin.close()
            except BrokenPipeError:  # stopped at the end of the run
                pass
        threading.Thread(target=feed_clicks, daemon=True).start()
    time.sleep(0.5)
    session = os.path.join(work, "session.txt")
    env = {**os.environ, "DISPLAY": display, "SDL_AUDIODRIVER": driver, "KAROMIX_STATS": "1",
           "KAROMIX_SCALE": "2", "KAROMIX_RECORD": session}
    for name in ("KAROMIX_VIDEO", "KAROMIX_SCRIPT", "KAROMIX_CAPTURE", "SDL_VIDEODRIVER"):
        env.pop(name, None)
    env.update(dict(setting.split("=", 1) for setting in args.env or []))
    err = open(os.path.join(work, "stderr.txt"), "w+")
    start = time.monotonic()
    game = subprocess.Popen([os.path.abspath(os.path.join(args.build, "karomix"))], cwd=work, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    process = mw.Process(game.pid)
    stream_latency = StreamLatency(game.pid, start) if args.stream_latency else None
    row = {"run": f"{kind} / SDL {driver}", "busy": busy}
    window = 0
    while time.monotonic() - start < 10 and not window:
        found = mw.xdotool("search", "--onlyvisible", "--pid", str(game.pid), "--name", "KAROMIX",
                           display=display).split()
        window = int(found[-1]) if found else 0
        time.sleep(0.05)
    time.sleep(0.5)
    width, height = mw.window_geometry(display, window)
    rect = mw.picture_rect(width, height)
    mw.xdotool("windowfocus", str(window), display=display)
    time.sleep(0.3)
    recording_asked = [time.monotonic()]
    x.key("Control_L", "F6")  # the game's own render, from here on
    time.sleep(max(0.0, 5.0 - (time.monotonic() - start)))
    mw.xdotool("type", "--delay", "60", "sound", display=display)
    mw.xdotool("key", "Return", display=display)
    time.sleep(3.0)
    row["cpu_prompt"], row["server_prompt"] = mw.cpu_shares([process.cpu_seconds, server.cpu_seconds], args.prompt)
    ox, oy = x.origin(window)
    x.move(ox + rect[0] + rect[2] // 2, oy + rect[1] + rect[3] // 2)
    mw.xdotool("mousedown", "1", display=display)
    time.sleep(0.15)
    mw.xdotool("mouseup", "1", display=display)
    time.sleep(3.6)
    loads = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(busy)]

    graph = GraphErrors() if kind == "pipewire" and args.graph_errors else None
    watched = [game.pid] + [p.pid for p in server.processes]
    cpu_before = {pid: proc_cpu.thread_seconds_by_id(pid) for pid in watched}
    play_start = time.monotonic()
    row["play_from"] = play_start - start

    def rounds(seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            mw.xdotool("keydown", "y", display=display)
            mw.sweep(x, window, rect, 0.5)
            mw.xdotool("keyup", "y", display=display)
            mw.sweep(x, window, rect, max(0.0, min(1.5, end - time.monotonic())))

    try:
        row["cpu_play"], row["server_play"] = mw.cpu_shares([process.cpu_seconds, server.cpu_seconds], args.seconds, rounds)
        row["threads"] = thread_priorities(watched, cpu_before, time.monotonic() - play_start)
    finally:
        for b in loads:
            b.kill()
            b.wait()
        if graph:
            row["graph"] = graph.stop()
    recording_asked.append(time.monotonic())
    x.key("Control_L", "F6")
    time.sleep(0.5)
    game.send_signal(signal.SIGTERM)
    try:
        game.wait(timeout=15)
    except subprocess.TimeoutExpired:
        game.kill()
        game.wait()
    if stream_latency:
        stream_latency.stop()
        row["stream_latency"] = stream_latency.lines()
    time.sleep(0.5)
    if clicks:
        clicks.kill()
        clicks.wait()
    recorder.send_signal(signal.SIGINT)
    recorder.wait(timeout=10)
    err.seek(0)
    stderr_text = err.read()
    err.close()
    stats = mw.game_stats(stderr_text)
    row["notes"] = [line for line in stderr_text.splitlines()
                    if line.startswith("karomix:") and not line.startswith(("karomix: stats", "karomix: recording"))]
    row["gaps"] = stats.get("audio_gaps", "-")
    if "audio_last_gap_at_s" in stats:
        row["gaps"] += f" (last at {stats['audio_last_gap_at_s']} s)"
    m = re.match(r"mean (\S+) max (\S+)(?: at (\S+) s)?(?:, (\S+) ms after the pull before)?(?:, (\S+) ms late)?",
                 stats.get("audio_latency_ms", ""))
    row["latency"] = f"{m.group(1)} / {m.group(2)}" if m else "-"
    row["latency_max_at"] = m.group(3) if m and m.group(3) else "-"
    row["latency_max_interval"] = m.group(4) if m and m.group(4) else "-"
    row["latency_max_late"] = m.group(5) if m and m.group(5) else "-"
    # After the device's first half second, while the server starts its stream at its own pace.
    row["latency"] += f" ({stats['audio_settled_latency_max_ms']})" if "audio_settled_latency_max_ms" in stats else ""
    m = re.match(r"mean (\S+) max (\S+)(?: at (\S+) s)?", stats.get("audio_sound_latency_ms", ""))
    row["sound_latency"] = f"{m.group(1)} / {m.group(2)}" if m else "-"
    row["sound_latency_max_at"] = m.group(3) if m and m.group(3) else "-"
    # Whose stall: the machine thread late behind its own clock, or the
    # device not pulling (newer builds name both).
    row["machine_late"] = stats.get("machine_late_max_ms", "-")
    # The game's own figure: its clock behind the host's by following the device.
    row["clock_behind"] = stats.get("clock_behind_ms", "-")
    row["pull_interval"] = stats.get("audio_longest_pull_interval_ms", "-")
    row["sound_threads"] = stats.get("sound_threads", "-")
    # The real time between the two Ctrl+F6 presses against the emulated
    # time between them in the replay (both sent alike, so xdotool's own
    # start-up on a busy machine cancels out).
    row["behind_s"] = float("nan")
    if os.path.exists(session):
        presses = key_presses(session, "lctrl")
        if len(presses) >= 2:
            row["behind_s"] = (recording_asked[-1] - recording_asked[0]) - (presses[-1] - presses[0])

    own = re.search(r"karomix: recording the sound to (.+)", stderr_text)
    rendered = read_wav(os.path.join(work, own.group(1).strip())) if own else np.zeros(0, dtype="<i2")
    recorded = np.fromfile(raw, dtype="<i2")
    if args.reference_clicks:
        row["clicks"] = click_moves(recorded)
    row["bursts"], row["matched"], row["inserted"], row["lost"], row["damaged"], row["jumps"] = \
        compare(recorded, rendered)
    row["resumes"] = stats.get("audio_resumes", "-")
    row["resume_latency"] = stats.get("audio_resume_latency_ms", "-")
    row["skipped"] = stats.get("audio_skipped_silence_samples", "-")
    # The server's start: when the device first played, against the first frame.
    row["first_sound"] = stats.get("audio_first_sound_at_s", "-")
    row["first_frame"] = stats.get("first_frame_ms", "-")
    if args.keep:
        row["kept"] = work
    else:
        shutil.rmtree(work, ignore_errors=True)
    return row


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", default=os.path.dirname(here))
    parser.add_argument("--build", default=os.path.join(os.path.dirname(here), "build"))
    parser.add_argument("--display", type=int, help="X display number for Xvfb (a free one if not given)")
    parser.add_argument("--seconds", type=float, default=600, help="seconds of play per run")
    parser.add_argument("--prompt", type=float, default=10, help="seconds measured at the difficulty prompt")
    parser.add_argument("--busy", type=int, action="append", help="busy processes meanwhile (repeatable)")
    parser.add_argument("--run", action="append", choices=RUNS, help="SERVER:SDL_DRIVER (repeatable)")
    parser.add_argument("--env", action="append", metavar="NAME=VALUE",
                        help="set in the game's environment (repeatable), e.g. PULSE_LATENCY_MSEC=10")
    parser.add_argument("--sink-property", action="append", metavar="NAME=VALUE", default=[],
                        help="a property of the null sink (repeatable), e.g. session.suspend-timeout-seconds=0: "
                             "WirePlumber then never suspends it")
    parser.add_argument("--record-latency", type=int, default=RECORD_LATENCY_MS, metavar="MS",
                        help="the latency the recording asks of the server (%d). Through PipeWire the smallest "
                             "latency asked of a sink sets its cycle: one far above the game's own (5.3 ms) makes "
                             "the cycle change each time the game opens or closes its device, and every stream "
                             "there then moves by the difference" % RECORD_LATENCY_MS)
    parser.add_argument("--stream-latency", action="store_true",
                        help="ask the server five times a second what latency it has of the game's stream")
    parser.add_argument("--reference-clicks", action="store_true",
                        help="play a faint click every second from a second client meanwhile, to tell moves of "
                             "the recording from moves of the game's stream")
    parser.add_argument("--graph-errors", action="store_true",
                        help="through PipeWire, watch its graph in play with pw-top and report each node's quantum "
                             "and errors (the cycles it did not finish in time, as the server counts them); pw-top "
                             "turns on the server's profiler meanwhile")
    parser.add_argument("--keep", action="store_true", help="keep each run's folder (recording, replay, stderr)")
    args = parser.parse_args()
    if "KAROMIX_SOUND_SESSION" not in os.environ:
        for tool in ("Xvfb", "openbox", "xdotool", "dbus-run-session", "pipewire", "wireplumber",
                     "pipewire-pulse", "pulseaudio", "pactl", "parecord"):
            if not shutil.which(tool):
                sys.exit(f"measure_sound: {tool} is missing (make measure-sound installs it)")
        sys.exit(private_session(args))
    # All but one of the cores this script may use (taskset), so that busy
    # loads stay inside them.
    busy = args.busy or [0, max(1, len(os.sched_getaffinity(0)) - 1)]
    display, helpers = mw.start_display(args.display)
    rows = []
    log_dir = os.environ["KAROMIX_SOUND_SESSION"]
    try:
        x = mw.X(display)
        for kind in ("pipewire", "pulseaudio"):
            runs = [r for r in (args.run or RUNS) if r.startswith(kind + ":")]
            if not runs:
                continue
            server = Server(kind, log_dir, args.sink_property)
            try:
                for run in runs:
                    for load in busy:
                        rows.append(play(run, server, args, display, x, load))
                        print(f"measured {run} busy {load}", file=sys.stderr)
            finally:
                server.stop()
    finally:
        for h in helpers:
            h.terminate()
            h.wait()
    header = ("server / driver", "busy", "gaps counted", "inserted", "lost", "damaged bursts", "bursts matched",
              "latency mean / max (max settled) ms",
              "sound's latency mean / max ms", "clock behind s", "machine late max ms", "longest pull interval ms", "game CPU prompt / play %", "server CPU prompt / play %")
    print(" | ".join(header))
    for r in rows:
        print(" | ".join([r["run"], str(r["busy"]), str(r["gaps"]), str(r["inserted"]), str(r["lost"]),
                          str(r["damaged"]), f"{r['matched']} of {r['bursts']}", r["latency"],
                          r["sound_latency"], f"{r['behind_s']:.3f}", r["machine_late"], r["pull_interval"],
                          f"{r['cpu_prompt']:.1f} / {r['cpu_play']:.1f}",
                          f"{r['server_prompt']:.1f} / {r['server_play']:.1f}"]))
        for note in r["notes"]:
            print(f"    {r['run']} busy {r['busy']}: {note}")
        print(f"    {r['run']} busy {r['busy']}: the game's sound threads: {r['sound_threads']}")
        print(f"    {r['run']} busy {r['busy']}: the latency's maximum at {r['latency_max_at']} s from the game's "
              f"start (play from {r['play_from']:.1f} s), {r['latency_max_interval']} ms after the pull before, the sound "
              f"{r['latency_max_late']} ms late then; of the pulls that hand over sound at {r['sound_latency_max_at']} s")
        print(f"    {r['run']} busy {r['busy']}: the game's clock behind the host's by following the device, in ms: "
              f"{r['clock_behind']} (at the end, and the most)")
        print(f"    {r['run']} busy {r['busy']}: the device first played at {r['first_sound']} s from the game's "
              f"start (first frame at {r['first_frame']} ms)")
        print(f"    {r['run']} busy {r['busy']}: device reopened {r['resumes']} times, first tone after "
              f"{r['resume_latency']} ms, {r['skipped']} samples of silence skipped after")
        for line in jump_summary(r["jumps"]):
            print(f"    {r['run']} busy {r['busy']}: {line}")
        if "clicks" in r:
            found, moves = r["clicks"]
            print(f"    {r['run']} busy {r['busy']}: {found} reference clicks found, {len(moves)} moves: " +
                  ", ".join(f"{n:+d} at {t:.2f} s in the recording" for t, n in moves[:20]))
        if "graph" in r:
            print(f"    {r['run']} busy {r['busy']}: the server's graph in play (pw-top): " +
                  ("; ".join(f"{name or 'node ' + str(node)}: state {state}, quantum {quantum}, {errors} errors"
                             for state, node, quantum, errors, name in r["graph"] if state == "R" or errors)
                   or "not shown"))
        for line in r.get("stream_latency", []):
            print(f"    {r['run']} busy {r['busy']}: {line}")
        for line in r.get("threads", []):
            print(f"    threads in play: {line}")
        if "kept" in r:
            print(f"    kept in {r['kept']}")


if __name__ == "__main__":
    main()
