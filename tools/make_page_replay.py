#!/usr/bin/python3
"""Plays a game in the page (headless Chromium) with the mouse as a hand moves
it and keeps the record's replay the page leaves in IndexedDB: a
page-recorded replay for the corpus (tests/replays/page-*.replay).

    tools/make_page_replay.py WEB_DIR BUILD_DIR SECONDS OUT_FILE [SEED]

The name is typed, the HARD game chosen with the right button, the pointer
swept across the picture in strokes for SECONDS, then Q and N end the game;
the page starts from a low record, so the game sets a new one.
"""
import os
import random
import shutil
import sys
import tempfile
import time

WEB_DIR, BUILD_DIR, SECONDS, OUT = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
SEED = int(sys.argv[5]) if len(sys.argv) > 5 else 18
sys.argv = [sys.argv[0], WEB_DIR, BUILD_DIR]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host", "browser"))
import browser_test as bt  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402


def main():
    work = tempfile.mkdtemp(prefix="karomix-page-replay-")
    try:
        site = os.path.join(work, "site")
        shutil.copytree(bt.WEB_DIR, site)
        with open(os.path.join(site, "topscore.dat"), "wb") as f:
            f.write(bt.LOW_RECORD)
        server = bt.serve(site)
        browser = bt.chromium(work, "profile")
        rng = random.Random(SEED)

        def mouse(kind, fx, fy, button="none"):
            x, y, _, _ = bt.picture_point(browser, fx, fy)
            browser.execute_cdp_cmd("Input.dispatchMouseEvent", {
                "type": kind, "x": x, "y": y, "button": button, "clickCount": 0 if button == "none" else 1})

        def ended():
            return browser.execute_script("return Module.karomixExitCode") is not None
        try:
            browser.get(f"http://127.0.0.1:{server.server_address[1]}/index.html?KAROMIX_CLOCK=18:30:00.00")
            bt.wait_until(browser, "return Module.karomixFirstFrame", 10, "the first frame")
            time.sleep(5.5)
            bt.type_slowly(browser, "pagey")
            time.sleep(0.5)
            bt.type_slowly(browser, Keys.RETURN)
            time.sleep(3)
            mouse("mouseMoved", 0.5, 0.5)
            mouse("mousePressed", 0.5, 0.5, "right")
            time.sleep(0.15)
            mouse("mouseReleased", 0.5, 0.5, "right")
            started, x = time.monotonic(), 0.5
            while time.monotonic() - started < SECONDS and not ended():
                target, steps = rng.random(), rng.randint(5, 25)
                for step in range(1, steps + 1):
                    mouse("mouseMoved", x + (target - x) * step / steps, 0.8)
                    time.sleep(0.015)
                x = target
                time.sleep(rng.random() * 0.3)
            for _ in range(30):
                if ended():
                    break
                bt.type_slowly(browser, "q")
                time.sleep(1.5)
                bt.type_slowly(browser, "n")
                time.sleep(1.5)
            bt.wait_until(browser, "return Module.karomixSaved >= 2", 20, "the record to be written back")
            replay = bt.record_replay(browser)
            if replay is None:
                raise SystemExit("the game set no record")
            with open(OUT, "wb") as f:
                f.write(replay)
            print(f"{OUT}: {len(replay)} bytes; " + bt.native_verify(work, replay))
        finally:
            browser.quit()
            server.shutdown()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
