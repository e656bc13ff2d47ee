#!/usr/bin/env python3
"""Makes the replay corpus (tests/replays/) from seeded random headless games.

    tools/make_replays.py BUILD_DIR OUT_DIR

Each game starts from a low record, so that its end sets a new one, and is
played by a script: a name typed, the EASY or the HARD game chosen, the
pointer moved in strokes, reported every 40 ms
while it moves (on the 1 ms grid of the window's host syncs), Y held through the round ends, then Q held and N. The record's
replay the game leaves (topscore.replay) is the corpus file.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

TIMER_HZ = 1193180
OLD_RECORD = b'"Karo"\r\n-99999999\r\n1\r\n'

# name, seed, minutes of play, HARD, environment
GAMES = [
    ("easy-short", 1, 1.5, False, {}),
    ("hard-short", 2, 1.5, True, {}),
    ("easy-rounds", 3, 4, False, {}),
    ("hard-rounds", 4, 4, True, {"KAROMIX_CLOCK": "23:59:30.00"}),
    ("easy-speed-two", 5, 2, False, {"KAROMIX_SPEED": "2"}),
    ("easy-one-button", 6, 2, False, {"KAROMIX_MOUSE": "1"}),
    ("hard-slow", 7, 2, True, {"KAROMIX_SPEED": "0.75", "KAROMIX_CLOCK": "07:15:00.00"}),
    ("easy-long", 8, 11, False, {}),
]


def seconds(counts):
    return f"{counts / TIMER_HZ:.9f}"


def script_of(seed, minutes, hard):
    rng = random.Random(seed)
    name = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(3, 8)))
    lines = [f"4.5 type {name}\\n"]
    button = "right" if hard else "left"
    lines += [f"7.5 button {button} down", f"7.8 button {button} up"]
    end = 10 + minutes * 60
    lines.append("9 down y")
    # The pointer as a hand moves it: strokes that speed up and slow down,
    # reported every 40 ms (give or take a host sync of 1 ms) while it
    # moves, and pauses between them.
    sync = TIMER_HZ // 1000
    t = 10 * TIMER_HZ
    x, y = 320, 380
    events = []
    while t < (end - 1) * TIMER_HZ:
        target = rng.randint(0, 639)
        steps = rng.randint(4, 20)
        start = x
        for step in range(1, steps + 1):
            t += sync * (40 + rng.randint(-1, 1))
            x = start + (target - start) * step // steps
            if rng.random() < 0.2:
                y += rng.choice((-1, 1))
            events.append((t, f"mouse {x} {y}"))
        t += sync * rng.randint(100, 900)
    lines += [f"{seconds(at)} {what}" for at, what in events]
    lines += [f"{end:.1f} up y", f"{end + 1:.1f} down q", f"{end + 1.5:.1f} up q", f"{end + 3:.1f} press n"]
    return "\n".join(lines) + "\n"


def main():
    build, out = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for name, seed, minutes, hard, environment in GAMES:
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "topscore.dat"), "wb") as f:
                f.write(OLD_RECORD)
            shutil.copy(os.path.join(build, "opening.com"), folder)
            with open(os.path.join(folder, "script.txt"), "w") as f:
                f.write(script_of(seed, minutes, hard))
            env = {k: v for k, v in os.environ.items() if not k.startswith("KAROMIX_") and k != "COMSPEC"}
            env.update({"KAROMIX_VIDEO": "headless", "KAROMIX_SCRIPT": "script.txt", "XDG_CONFIG_HOME": folder})
            env.update(environment)
            subprocess.run([os.path.join(build, "karomix")], cwd=folder, env=env, check=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
            replay = os.path.join(folder, "topscore.replay")
            if not os.path.exists(replay):
                sys.exit(f"{name}: the game set no record")
            shutil.copy(replay, os.path.join(out, name + ".replay"))
            print(name, os.path.getsize(replay))


if __name__ == "__main__":
    main()
