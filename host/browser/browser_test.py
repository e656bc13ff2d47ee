#!/usr/bin/python3
"""The page in headless Chromium against the native headless runner.

Usage: browser_test.py WEB_DIR BUILD_DIR

1. Live input: the intro shows, a name is typed and a difficulty chosen by a
   click through the browser's own events, a round plays to the end of the
   game; the canvas shows what the native runner captures for the same keys,
   and the record saved survives a reload of the page. Alt+Enter and F11
   switch full screen.
2. A script (?script=NAME) played in real time: at two stable screens the
   canvas equals the native headless capture of the same script.
Prints the page's audio figures (gaps counted in the worklet) and its first frame.
"""
import base64
import functools
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

WEB_DIR, BUILD_DIR = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
# The served record is low, so that any finished game saves a new one.
LOW_RECORD = b'"Karo"\r\n-99999\r\n2\r\n'
SETTINGS = "KAROMIX_CLOCK=12:00:00.00&KAROMIX_SPEED=10"
NATIVE_ENV = {"KAROMIX_CLOCK": "12:00:00.00", "KAROMIX_SPEED": "10"}

# The script of part 2: name, the easy game by the left button, one round,
# then no further level and no further game.
ROUND_SCRIPT = """4.5 type anna\\n
+1 shot difficulty
+1 button left down
+0.3 button left up
40 shot round_end
+1 press n
+2 press n
+1 quit
"""
# What the live part types, as a headless script for the reference captures.
LIVE_SCRIPT = """2 shot intro
4.4 shot prompt
4.5 type bob
+1 shot named
+0.5 press enter
+3 shot difficulty
+1 quit
"""


def native_captures(work, name, script):
    """Runs the native headless runner on `script`; the folder of its captures."""
    folder = os.path.join(work, "native-" + name)
    os.makedirs(folder)
    with open(os.path.join(folder, "topscore.dat"), "wb") as f:
        f.write(LOW_RECORD)
    shutil.copy(os.path.join(BUILD_DIR, "opening.com"), folder)
    with open(os.path.join(folder, "script.txt"), "w") as f:
        f.write(script)
    env = dict(os.environ, KAROMIX_VIDEO="headless", KAROMIX_SCRIPT="script.txt", KAROMIX_CAPTURE="capture",
               **NATIVE_ENV)
    env.pop("COMSPEC", None)
    subprocess.run([os.path.join(BUILD_DIR, "karomix")], cwd=folder, env=env, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return os.path.join(folder, "capture")


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(folder):
    handler = functools.partial(QuietHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def chromium(work, profile):
    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get("KAROMIX_CHROMIUM") or shutil.which("chromium") or "/usr/bin/chromium"
    for argument in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--window-size=1024,768", "--user-data-dir=" + os.path.join(work, profile)]:
        options.add_argument(argument)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium will not start as root without it
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = os.environ.get("KAROMIX_CHROMEDRIVER") or shutil.which("chromedriver") or "/usr/bin/chromedriver"
    browser = webdriver.Chrome(service=Service(driver), options=options)
    browser.set_script_timeout(30)
    return browser


# Pixels of the canvas that differ from a capture served beside the page
# (-1: the sizes differ).
COMPARE = """
const [name, done] = [arguments[0], arguments[arguments.length - 1]];
const image = new Image();
image.onload = () => {
  const c = document.createElement('canvas');
  c.width = image.width; c.height = image.height;
  const context = c.getContext('2d');
  context.drawImage(image, 0, 0);
  const want = context.getImageData(0, 0, c.width, c.height).data;
  const screen = document.getElementById('screen');
  if (screen.width !== c.width || screen.height !== c.height) { done(-1); return; }
  const got = screen.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let differing = 0;
  for (let i = 0; i < want.length; i += 4) {
    if (want[i] !== got[i] || want[i + 1] !== got[i + 1] || want[i + 2] !== got[i + 2]) ++differing;
  }
  done(differing);
};
image.onerror = () => done(-2);
image.src = name;
"""


def keep_canvas(browser, name):
    """With KAROMIX_BROWSER_TEST_KEEP=FOLDER, the canvas as it is now, for a look at what the page showed."""
    folder = os.environ.get("KAROMIX_BROWSER_TEST_KEEP")
    if folder:
        data = browser.execute_script("return document.getElementById('screen').toDataURL('image/png')")
        with open(os.path.join(folder, name), "wb") as f:
            f.write(base64.b64decode(data.split(",", 1)[1]))


def wait_for_screen(browser, reference, seconds):
    """Waits until the canvas equals the capture; fails with the last difference."""
    deadline = time.monotonic() + seconds
    differing = None
    while time.monotonic() < deadline:
        differing = browser.execute_async_script(COMPARE, reference)
        if differing == 0:
            return
        time.sleep(0.1)
    keep_canvas(browser, os.path.basename(reference))
    raise AssertionError(f"the canvas never showed {reference}: {differing} pixels differ at the end "
                         "(-1: another size)")


def wait_until(browser, script, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = browser.execute_script(script)
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


def type_slowly(browser, text):
    """Types as a person does: each key held a little, a little apart."""
    for character in text:
        ActionChains(browser).key_down(character).pause(0.05).key_up(character).pause(0.05).perform()


def full_screen_keys(browser):
    """Alt+Enter shows the picture full screen at 4:3; F11 leaves full screen."""
    ActionChains(browser).key_down(Keys.ALT).key_down(Keys.RETURN).pause(0.05).key_up(Keys.RETURN) \
        .key_up(Keys.ALT).perform()
    wait_until(browser, "return document.fullscreenElement && document.fullscreenElement.id === 'frame'", 5,
               "full screen after Alt+Enter")
    width, height = browser.execute_script(
        "const r = document.getElementById('screen').getBoundingClientRect(); return [r.width, r.height]")
    if abs(width * 3 - height * 4) > 4:
        raise AssertionError(f"the full-screen picture is {width} x {height}, not 4:3")
    ActionChains(browser).key_down(Keys.F11).pause(0.05).key_up(Keys.F11).perform()
    wait_until(browser, "return !document.fullscreenElement", 5, "the end of full screen after F11")


def saved_record(browser):
    return browser.execute_script(
        "try { return new TextDecoder().decode(FS.readFile('/karomix/topscore.dat')); } catch (e) { return null; }")


def live_input(work, site_url, captures):
    browser = chromium(work, "profile-live")
    try:
        browser.get(site_url + "index.html?" + SETTINGS)
        first_frame = wait_until(browser, "return Module.karomixFirstFrame", 10, "the first frame")
        wait_for_screen(browser, "native-live/capture/intro.png", 10)
        # Keys through the page's own events, by their code, once the prompt is there.
        wait_for_screen(browser, "native-live/capture/prompt.png", 10)
        type_slowly(browser, "bob")
        wait_for_screen(browser, "native-live/capture/named.png", 10)
        type_slowly(browser, Keys.RETURN)
        wait_for_screen(browser, "native-live/capture/difficulty.png", 10)
        screen = browser.find_element(By.ID, "screen")
        # Held as a person holds it: the game looks at the button once a frame.
        ActionChains(browser).move_to_element(screen).click_and_hold().pause(0.2).release().perform()
        # The round plays; then no further level and no further game.
        started = time.monotonic()
        wait_until(browser, "return Module.karomixAudio && Module.karomixAudio.report.played > 0", 10,
                   "the sound to start after the click")
        while browser.execute_script("return Module.karomixExitCode") is None:
            if time.monotonic() - started > 90:
                keep_canvas(browser, "not_ended.png")
                raise AssertionError("the game did not end after the round")
            if time.monotonic() - started > 20:
                type_slowly(browser, "n")
            time.sleep(1.0)
        audio = browser.execute_script("return Module.karomixAudio.report")
        wait_until(browser, "return Module.karomixSaved >= 2", 10, "the record to be written back")
        record = saved_record(browser)
        if record is None or not record.startswith('"Bob"\r\n'):
            raise AssertionError(f"the game saved no record of Bob: {record!r}")
        browser.refresh()
        wait_until(browser, "return Module.karomixFirstFrame", 10, "the first frame after the reload")
        after = saved_record(browser)
        if after != record:
            raise AssertionError(f"the record did not survive the reload: {after!r} instead of {record!r}")
        full_screen_keys(browser)
        print(f"browser test: first frame {first_frame:.0f} ms after the page started; "
              f"sound: {audio['gaps']} gaps in {audio['played']} render quanta")
    finally:
        browser.quit()


def scripted(work, site_url):
    browser = chromium(work, "profile-script")
    try:
        browser.get(site_url + "index.html?script=round.txt&" + SETTINGS)
        wait_for_screen(browser, "native-round/capture/difficulty.png", 20)
        wait_for_screen(browser, "native-round/capture/round_end.png", 60)
    finally:
        browser.quit()


def main():
    work = tempfile.mkdtemp(prefix="karomix-browser-")
    try:
        site = os.path.join(work, "site")
        shutil.copytree(WEB_DIR, site)
        with open(os.path.join(site, "topscore.dat"), "wb") as f:
            f.write(LOW_RECORD)
        with open(os.path.join(site, "round.txt"), "w") as f:
            f.write(ROUND_SCRIPT)
        live = native_captures(work, "live", LIVE_SCRIPT)
        native_captures(work, "round", ROUND_SCRIPT)
        for name in ("native-live", "native-round"):
            shutil.copytree(os.path.join(work, name), os.path.join(site, name))
        server = serve(site)
        url = f"http://127.0.0.1:{server.server_address[1]}/"
        try:
            live_input(work, url, live)
            scripted(work, url)
        finally:
            server.shutdown()
        print("browser test: passed")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
