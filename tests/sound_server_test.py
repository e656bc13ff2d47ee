#!/usr/bin/python3
"""The window's sound through a real sound server.

Starts a private PipeWire (pipewire, wireplumber, pipewire-pulse) under its
own runtime folder and session bus with a null sink as the default output,
plays a short scripted session in a window under Xvfb through SDL's
pulseaudio driver while the sink's monitor is recorded, and checks that the
stream opened (the game pulled samples and did not run silently) and that
the recording holds every tone burst of the same script's headless audio.wav,
in order. No timing is asserted.

Exit code 77 (a skip for CTest) with one line when a tool is missing.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import harness  # noqa: E402

LIMIT = 60.0
HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = ("Xvfb", "dbus-run-session", "pipewire", "wireplumber", "pipewire-pulse", "pactl", "parecord")
# The window plays it as a replay; the settings make the headless run the same game.
SCRIPT = """\
0 set clock 12:00:00.00
0 set speed 1
0 set mouse 2
0 set input console
0 set output console
5 type sound\\n
9 mouse 320 240
+0.1 button left down
+0.15 button left up
13 mouse 200 350
+1 mouse 440 350
+1 mouse 320 350
+1 mouse 250 350
+1 mouse 400 350
+1 mouse 320 350
22 quit
"""


def fail(message):
    print("sound server test: " + message, file=sys.stderr)
    sys.exit(1)


def prepare_folder(folder, build):
    os.makedirs(folder)
    shutil.copy(os.path.join(HERE, "..", "data", "topscore.dat"), folder)
    shutil.copy(os.path.join(build, "opening.com"), folder)
    with open(os.path.join(folder, "session.txt"), "w") as file:
        file.write(SCRIPT)


def clean_env(extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("KAROMIX_", "SDL_")) and k != "COMSPEC"}
    env.update(extra)
    return env


def wait_until(what, condition, failing=fail):
    harness.wait_for(what, condition, failing, LIMIT)


def servers_said(processes, log_path):
    """Which of the servers have ended, and the last lines they wrote: for a server that never came up."""
    ended = ["%s ended with %d" % (p.args[0], p.returncode) for p in processes if p.poll() is not None]
    with open(log_path, errors="replace") as written:
        last = written.read().splitlines()[-12:]
    return "; ".join(ended or ["the servers still run"]) + ("; they wrote:\n" + "\n".join(last) if last else
                                                            "; they wrote nothing")


def in_session(build, work):
    sys.path.insert(0, os.path.join(HERE, "..", "tools"))
    import measure_sound  # noqa: E402  (numpy, checked by the caller)
    import xvfb  # noqa: E402

    processes = []
    log = open(os.path.join(work, "servers.log"), "w")
    try:
        processes.append(subprocess.Popen(["pipewire"], stdout=log, stderr=log))
        time.sleep(0.3)
        processes.append(subprocess.Popen(["wireplumber"], stdout=log, stderr=log))
        processes.append(subprocess.Popen(["pipewire-pulse"], stdout=log, stderr=log))
        wait_until("pipewire-pulse", lambda: subprocess.run(["pactl", "info"], capture_output=True).returncode == 0,
                   lambda message: fail(message + " (" + servers_said(processes, log.name) + ")"))
        subprocess.run(["pactl", "load-module", "module-null-sink", "sink_name=karomix_test", "rate=48000",
                        "channels=1"], capture_output=True, check=True, timeout=LIMIT)
        # Refused ("Not supported") until the session manager has made its default-device record.
        wait_until("the test sink as the default", lambda: subprocess.run(
            ["pactl", "set-default-sink", "karomix_test"], capture_output=True, timeout=LIMIT).returncode == 0,
            lambda message: fail(message + " (" + servers_said(processes, log.name) + ")"))

        display, server = xvfb.start(1600, 1200)
        processes.append(server)

        raw = os.path.join(work, "sink.raw")
        recorder = subprocess.Popen(["parecord", "--device=karomix_test.monitor", "--rate=48000", "--channels=1",
                                     "--format=s16le", "--raw", "--latency-msec=%d" % measure_sound.RECORD_LATENCY_MS, raw])
        processes.append(recorder)
        window = os.path.join(work, "window")
        prepare_folder(window, build)
        game = subprocess.Popen([os.path.join(build, "karomix")], cwd=window, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                env=clean_env({"DISPLAY": display, "SDL_AUDIODRIVER": "pulseaudio",
                                               "KAROMIX_SCRIPT": "session.txt", "KAROMIX_STATS": "1"}))
        try:
            _, game.stderr = game.communicate(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            game.kill()
            fail("the window session did not end: " + game.communicate()[1])
        time.sleep(0.5)
        recorder.send_signal(signal.SIGINT)
        recorder.wait(timeout=LIMIT)
        if game.returncode != 0:
            fail("the window session ended with %d: %s" % (game.returncode, game.stderr))
        if "running silently" in game.stderr or "karomix: stats audio_pulls 0" in game.stderr:
            fail("the sound stream did not open: " + game.stderr)

        headless = os.path.join(work, "headless")
        prepare_folder(headless, build)
        subprocess.run([os.path.join(build, "karomix")], cwd=headless, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, check=True, timeout=LIMIT,
                       env=clean_env({"KAROMIX_VIDEO": "headless", "KAROMIX_SCRIPT": "session.txt",
                                      "KAROMIX_CAPTURE": "out"}))
        rendered = measure_sound.read_wav(os.path.join(headless, "out", "audio.wav"))
        recorded = measure_sound.np.fromfile(raw, dtype="<i2")
        bursts, matched, _, _, _, _ = measure_sound.compare(recorded, rendered)
        if bursts < 3:
            fail("the session sounded only %d tone bursts" % bursts)
        if matched != bursts:
            fail("the sink's recording holds %d of the session's %d tone bursts in order" % (matched, bursts))
    finally:
        harness.stop_all(processes)
        log.close()
    return 0


def main():
    build = os.path.abspath(sys.argv[1])
    if os.environ.get("KAROMIX_SOUND_TEST_SESSION"):
        return in_session(build, os.environ["KAROMIX_SOUND_TEST_SESSION"])
    for tool in TOOLS:
        if shutil.which(tool) is None:
            print("skipped: the sound server test needs %s (make test installs it where it can)" % tool)
            return SKIP
    try:
        import numpy  # noqa: F401
    except ImportError:
        print("skipped: the sound server test needs numpy (python3-numpy; make test installs it where it can)")
        return SKIP
    work = tempfile.mkdtemp(prefix="karomix-sound-test-")
    # pipewire-pulse makes its folder there if missing, as does a client
    # asking meanwhile (pactl, waiting for the server): pipewire-pulse then
    # fails with "File exists".
    os.mkdir(os.path.join(work, "pulse"), 0o700)
    try:
        env = {**os.environ, "XDG_RUNTIME_DIR": work, "XDG_STATE_HOME": os.path.join(work, "state"),
               "XDG_CONFIG_HOME": os.path.join(work, "config"), "KAROMIX_SOUND_TEST_SESSION": work}
        for name in ("PULSE_SERVER", "PIPEWIRE_REMOTE", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        return subprocess.call(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), build],
                               env=env, stderr=subprocess.STDOUT)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
