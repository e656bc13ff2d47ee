#!/usr/bin/python3
"""Costs of the page in headless Chromium, side by side with a bare page and the native window.

Usage: measure_costs.py WEB_DIR BUILD_DIR [SECONDS] [OTHER_WEB_DIR...]

Plays SECONDS (default 300) of the game in the page from a script (a round
after another, Y held), sound on, the window sized so that the picture is
640 x 480, and reports the page's first frame (its first visit, then the
median and the spread of 7 loads after it), the CPU of all of Chromium's
processes in play, and the gaps the audio worklet counted. Over the same
SECONDS a bare page plays alongside in a Chromium of its own: it only changes
a band of a canvas of the same size every animation frame and plays silence
through an audio worklet, what Chromium itself spends on any page that
animates with sound, before the game's own work. Each OTHER_WEB_DIR, another
build of the page (an earlier commit's), plays alongside as well, so that they
are compared under the same load. Each page's renderer threads are named
with their CPU (the main thread, the compositor, the audio worklet's...), so
that what a page spends beyond the bare page shows where it goes. Then plays the same script in the native
window at the same scale (1) under Xvfb (a free display, SDL's disk audio
driver) and reports its CPU over a minute of play, alone and with the X
server's.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import browser_test as page  # noqa: E402
import proc_cpu  # noqa: E402
import xvfb as xvfb_server  # noqa: E402
from proc_cpu import cpu_seconds  # noqa: E402

WEB_DIR, BUILD_DIR = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 300.0
OTHER_WEB_DIRS = [os.path.abspath(folder) for folder in sys.argv[4:]]
PLAY_FROM = 12.0  # the round is under way by then
WARM_LOADS = 7  # timed loads of each page after its first visit


def thread_seconds(pids, name):
    """CPU seconds of the threads called `name` in the processes `pids`."""
    return proc_cpu.thread_seconds(pids).get(name, 0.0)


# The browser's thread that polls the game controllers while a page listens for them.
GAMEPAD_THREAD = "Gamepad polling"


def renderer_threads(pids, kinds):
    """CPU seconds of the renderers' threads, by the thread's name."""
    return proc_cpu.thread_seconds([pid for pid in pids if kinds.get(pid) == "renderer"])


def process_kind(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            arguments = f.read().replace(b"\0", b" ").split()  # Chromium rewrites it as one line
    except OSError:
        return "gone"
    for argument in arguments:
        if argument.startswith(b"--type="):
            kind = argument[7:].decode()
            if kind == "utility":
                service = [a for a in arguments if a.startswith(b"--utility-sub-type=")]
                return service[0].split(b".")[-1].decode() if service else kind
            return kind
    return os.path.basename(arguments[0].decode()) if arguments and arguments[0] else "?"


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        stat = proc_cpu.process_stat(entry) if entry.isdigit() else None
        if stat is not None:
            children.setdefault(stat.parent, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def picture_at_scale_one(browser):
    """Sizes the window so that the picture is shown at 640 x 480, as the window at scale 1 and the bare page."""
    for _ in range(3):
        width, height = browser.execute_script(
            "const r = document.getElementById('frame').getBoundingClientRect(); return [r.width, r.height]")
        if (round(width), round(height)) == (640, 480):
            return
        size = browser.get_window_size()
        browser.set_window_size(size["width"] + round(640 - width), size["height"] + round(480 - height))
        time.sleep(0.2)
    raise AssertionError(f"the picture's frame stays {width} x {height}, not 640 x 480")


class Page:
    """The game's page (or, with `bare`, the bare page) in a headless Chromium of its own."""

    def __init__(self, work, name, web_dir=None):
        self.name = name
        site = os.path.join(work, name)
        if web_dir:
            shutil.copytree(web_dir, site)
            # Each build's files are served as a day old, whenever it was built: the browser's cache
            # keeps a file fresh for a tenth of its age, so a build made a minute ago would be asked
            # for again at every load, an older one not, and the pages' loads would not compare.
            served_as = time.time() - 86400
            for file in os.listdir(site):
                os.utime(os.path.join(site, file), (served_as, served_as))
            with open(os.path.join(site, "play.txt"), "w") as f:
                f.write(f"4.5 type anna\\n\n+3 button left down\n+0.3 button left up\n+0.1 mouse 320 380\n"
                        f"20 down y\n{SECONDS + 90:.0f} up y\n")
        else:
            os.makedirs(site)
            with open(os.path.join(site, "index.html"), "w") as f:
                f.write(BARE_PAGE)
        self.server = page.serve(site)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/index.html" + ("?script=play.txt" if web_dir else "")
        self.browser = page.chromium(work, "profile-" + name)

    def first_frame(self):
        self.browser.get(self.url)
        return page.wait_until(self.browser, "return Module.karomixFirstFrame", 10, "the first frame")

    def start_game(self):
        self.browser.get(self.url)
        page.wait_until(self.browser, "return Module.karomixFirstFrame", 10, "the first frame")
        picture_at_scale_one(self.browser)
        # A click beside the picture: the user's gesture that starts the sound, nothing for the game.
        self.browser.find_element(page.By.ID, "status").click()
        page.wait_until(self.browser, "return Module.karomixAudio && Module.karomixAudio.report.played > 0", 10,
                        "the sound to start")

    def start_bare(self):
        self.browser.get(self.url)
        self.browser.find_element(page.By.ID, "status").click()
        page.wait_until(self.browser, "return window.sounding", 10, "the bare page's sound to start")

    def begin(self):
        self.pids = descendants(self.browser.service.process.pid)
        self.kinds = {pid: process_kind(pid) for pid in self.pids}
        self.each_before = {pid: cpu_seconds([pid]) for pid in self.pids}
        self.gamepad_before = thread_seconds(self.pids, GAMEPAD_THREAD)
        self.threads_before = renderer_threads(self.pids, self.kinds)

    def end(self, wall):
        self.cpu = sum(cpu_seconds([pid]) - before for pid, before in self.each_before.items()) / wall
        self.gamepad = (thread_seconds(self.pids, GAMEPAD_THREAD) - self.gamepad_before) / wall
        self.threads = {name: (seconds - self.threads_before.get(name, 0.0)) / wall
                        for name, seconds in renderer_threads(self.pids, self.kinds).items()}
        self.by_kind = {}
        for pid in self.pids:
            kind = self.kinds[pid]
            self.by_kind[kind] = self.by_kind.get(kind, 0.0) + (cpu_seconds([pid]) - self.each_before[pid]) / wall

    def quit(self):
        self.browser.quit()
        self.server.shutdown()


def measure_pages(work, web_dirs):
    """The pages and the bare page play side by side over the same SECONDS, so
    that a change in the machine's load between them does not enter their ratio."""
    pages = [Page(work, name, web_dir) for name, web_dir in web_dirs]
    bare = Page(work, "bare")
    try:
        # The pages load in turns, so that none is timed while the others' browsers are still starting.
        # A page's first load is a first visit (nothing kept, no service worker yet); the loads after
        # it are a returning player's, the page and the game kept by the browser and the service worker.
        first_frames = [[] for _ in pages]
        for _ in range(1 + WARM_LOADS):
            for frames, game in zip(first_frames, pages):
                frames.append(game.first_frame())
        bare.start_bare()
        for game in pages:
            game.start_game()
        time.sleep(PLAY_FROM)
        everything = pages + [bare]
        wall_before = time.monotonic()
        for one in everything:
            one.begin()
        time.sleep(SECONDS)
        wall = time.monotonic() - wall_before
        for one in everything:
            one.end(wall)
        results = []
        for game, frames in zip(pages, first_frames):
            audio = game.browser.execute_script("var r = Module.karomixAudio.report; r.now = r.at; return r")
            ended = game.browser.execute_script("return Module.karomixExitCode")
            results.append((game, frames, audio, ended))
    finally:
        for one in pages + [bare]:
            one.quit()
    for game, frames, audio, ended in results:
        report_page(game, frames, audio, ended)
    print(f"bare page: CPU of all Chromium processes {100 * bare.cpu:.1f} % of one core over {SECONDS:.0f} s ("
          + ", ".join(f"{kind} {100 * share:.1f} %" for kind, share in sorted(bare.by_kind.items()) if share > 0.001)
          + "), alongside (a canvas band changed every animation frame, a silent audio worklet)")
    for one in pages + [bare]:
        print(f"{one.name}: the renderer's threads " + ", ".join(
            f"{name} {100 * share:.1f} %" for name, share in sorted(one.threads.items(), key=lambda t: -t[1])
            if share > 0.001))
    for game in pages:
        print(f"{game.name} / bare page CPU: {game.cpu / bare.cpu:.2f}")
    return pages[0].cpu, bare.cpu


def report_page(game, first_frames, audio, ended):
    name = game.name
    first_visit, warm = first_frames[0], sorted(first_frames[1:])
    print(f"{name}: first frame {statistics.median(warm):.0f} ms after navigation, the median of {len(warm)} "
          f"loads after the first ({warm[0]:.0f} to {warm[-1]:.0f} ms; in turn: "
          f"{', '.join(f'{t:.0f}' for t in first_frames[1:])}); the first visit {first_visit:.0f} ms")
    print(f"{name}: CPU of all Chromium processes in play {100 * game.cpu:.1f} % of one core over {SECONDS:.0f} s ("
          + ", ".join(f"{kind} {100 * share:.1f} %" for kind, share in sorted(game.by_kind.items()) if share > 0.001)
          + ")")
    print(f"{name}: of which the browser's polling of game controllers (while the page listens for gamepads) "
          f"{100 * game.gamepad:.1f} %")
    print(f"{name}: sound {audio['gaps']} gaps in {audio['played']} render quanta "
          f"({audio['played'] * 128 / 48000:.0f} s); game ended early: {ended is not None}")
    if audio["gaps"]:
        print(f"{name}: the last gaps at " + ", ".join(f"{t:.2f}" for t in audio["lastGaps"])
              + f" s of the audio clock (now {audio['now']:.2f} s)")


BARE_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
  html, body { margin: 0; height: 100%; background: #000; }
  body { display: flex; flex-direction: column; align-items: center; justify-content: center; }
</style></head>
<body><canvas id="screen" width="640" height="480" style="width: 640px; height: 480px"></canvas>
<div id="status">bare page</div>
<script>
  var context = document.getElementById('screen').getContext('2d');
  var band = new ImageData(640, 16), frames = 0;
  var step = function () {
    ++frames;
    for (var i = 0; i < band.data.length; i += 4) { band.data[i] = (frames * 7 + i) & 255; band.data[i + 3] = 255; }
    context.putImageData(band, 0, (frames * 3) % 464);
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
  var silence = "class Silence extends AudioWorkletProcessor { process(inputs, outputs) { return true; } }" +
                "registerProcessor('silence', Silence);";
  window.addEventListener('pointerdown', function () {
    var audio = new AudioContext({ sampleRate: 48000, latencyHint: 'interactive' });
    audio.audioWorklet.addModule(URL.createObjectURL(new Blob([silence], { type: 'text/javascript' }))).then(function () {
      new AudioWorkletNode(audio, 'silence', { outputChannelCount: [1] }).connect(audio.destination);
      return audio.resume();
    }).then(function () { window.sounding = true; });
  }, true);
</script></body></html>
"""


def measure_window(work, seconds, script):
    """The native window at scale 1 under Xvfb, playing the same script in real time."""
    folder = os.path.join(work, "window")
    os.makedirs(folder)
    shutil.copy(os.path.join(BUILD_DIR, "opening.com"), folder)
    with open(os.path.join(folder, "topscore.dat"), "wb") as f:
        f.write(page.LOW_RECORD)
    display, xvfb = xvfb_server.start(1280, 1024)
    game = None
    try:
        env = dict(os.environ, DISPLAY=display, KAROMIX_SCALE="1", KAROMIX_SCRIPT=script, SDL_AUDIODRIVER="disk",
                   SDL_DISKAUDIOFILE="/dev/null", XDG_CONFIG_HOME=os.path.join(work, "config"))
        env.pop("KAROMIX_VIDEO", None)
        game = subprocess.Popen([os.path.join(BUILD_DIR, "karomix")], cwd=folder, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(PLAY_FROM)
        cpu_before, server_before, wall_before = cpu_seconds([game.pid]), cpu_seconds([xvfb.pid]), time.monotonic()
        time.sleep(seconds)
        wall = time.monotonic() - wall_before
        cpu = (cpu_seconds([game.pid]) - cpu_before) / wall
        server_cpu = (cpu_seconds([xvfb.pid]) - server_before) / wall
    finally:
        if game:
            game.terminate()
            game.wait()
        xvfb.terminate()
        xvfb.wait()
    print(f"window: CPU of the native window's process in play {100 * cpu:.1f} % of one core over {seconds:.0f} s "
          "(scale 1, Xvfb, the same script)")
    print(f"window: with the X server's {100 * (cpu + server_cpu):.1f} % (Xvfb {100 * server_cpu:.1f} %)")
    return cpu, cpu + server_cpu


def print_download(name, folder):
    """What a first visit downloads of the game: its WebAssembly and script, whole and pre-compressed."""
    parts = []
    for file in ("karomix-web.wasm", "karomix-web.js"):
        path = os.path.join(folder, file)
        if os.path.exists(path):
            size = os.path.getsize(path)
            packed = os.path.getsize(path + ".gz") if os.path.exists(path + ".gz") else None
            parts.append(f"{file} {size / 1000:.0f} KB" + (f" ({packed / 1000:.0f} KB gzipped)" if packed else ""))
    print(f"{name}: download " + (", ".join(parts) or "not found"))


def main():
    work = tempfile.mkdtemp(prefix="karomix-costs-")
    try:
        others = [(f"other page {n + 1}" if len(OTHER_WEB_DIRS) > 1 else "other page", folder)
                  for n, folder in enumerate(OTHER_WEB_DIRS)]
        web_dirs = [("page", WEB_DIR)] + others
        for name, folder in web_dirs:
            print_download(name, folder)
        page_cpu, bare_cpu = measure_pages(work, web_dirs)
        window_cpu, window_and_server = measure_window(work, min(SECONDS, 60.0), os.path.join(work, "page", "play.txt"))
        print(f"page / window CPU: {page_cpu / window_cpu:.2f}; with the X server's: {page_cpu / window_and_server:.2f}; "
              f"bare page / window: {bare_cpu / window_cpu:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
