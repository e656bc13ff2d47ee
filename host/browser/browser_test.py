#!/usr/bin/python3
"""The page in headless Chromium against the native headless runner.

Usage: browser_test.py WEB_DIR BUILD_DIR [PARTS]
PARTS: some of live,script,phone,gamepad,offline,replay (all of them by default).
With KAROMIX_BROWSER_TEST_KEEP=FOLDER the canvas at a failure and the live
game's record's replay (page-live.replay) are kept there.

1. Live input: the intro shows, a name is typed and a difficulty chosen by a
   click through the browser's own events, a round plays to the end of the
   game; the canvas shows what the native runner captures for the same keys,
   and the record saved survives a reload of the page. Alt+Enter and F11
   switch full screen.
2. A script (?script=NAME) played in real time: at two stable screens the
   canvas equals the native headless capture of the same script; with no pad
   connected the page listens for gamepads at the difficulty question (a text
   screen) and at the end of the round (a still picture), and for a while in
   play it does not.
3. A phone, upright (390 x 844) and sideways (844 x 390), touch through the
   DevTools protocol: the page fits with no sideways scroll, the name goes in
   through the text field, a tap chooses the easy game and a long press the
   hard one (the status line against the native capture of the same buttons),
   a drag moves the paddle, and the on-screen keys S, Q and N reach the game;
   at still screens the canvas on the screen shows the picture scaled up.
4. A gamepad (the Gamepad API mocked in the page): A chooses the easy game,
   the stick moves the paddle, and the page goes on listening in play.
5. Offline: the page loaded once plays its intro again with the server gone.
6. Replays: the page's replay buttons are reached by Tab; a replay recorded
   natively, opened by a link (#replay=, raw deflate in base64url), by a
   served name (?replay=NAME), dropped on the page or chosen in its file
   picker, shows the line `--verify` prints and then plays at 1x to the
   screen the native run captured (by link); tampered ones and names that
   are no plain file name show `not verified:` and play nothing, and the
   player's record stays as it was. The live
   game's record leaves a replay in IndexedDB beside the record that
   verifies natively with `--verify`, survives a reload, downloads, and plays
   from the button and from the link the page copies.
The page's own checks hold throughout: no error or warning in the console, a
viewport, a description, icons and text large enough to read.
Prints the page's audio figures (gaps counted in the worklet) and its first frame.
"""
import base64
import functools
import hashlib
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

WEB_DIR, BUILD_DIR = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
PARTS = sys.argv[3].split(",") if len(sys.argv) > 3 else ["live", "script", "phone", "gamepad", "offline", "replay"]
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
# The phone's and the gamepad's input as headless scripts: the name, then the
# easy game (left button) or the hard one (right), the sound switched off in
# play, then Q held ends the round at the question of another game.
TOUCH_SCRIPT = """4.5 type bob\\n
+2 button {button} down
+0.1 button {button} up
+1 shot chosen
+4 down s
+0.1 up s
+0.5 shot sound_off
+0.5 down q
+0.3 up q
+1.5 shot another_game
+0.1 quit
"""
# Parts of the text screen (x0, y0, x1, y1): the status line's sound and gravity.
SOUND_STATUS = (200, 32, 296, 48)
GRAVITY_STATUS = (328, 32, 512, 48)

# What the live part types, as a headless script for the reference captures.
LIVE_SCRIPT = """2 shot intro
4.4 shot prompt
4.5 type bob
+1 shot named
+0.5 press enter
+3 shot difficulty
+1 quit
"""


def native_captures(work, name, script, record=False):
    """Runs the native headless runner on `script`; the folder of its captures
    (with `record`, the session's replay too: session.replay beside them)."""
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
    if record:
        env["KAROMIX_RECORD"] = "session.replay"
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


def chromium(work, profile, phone=None):
    """A headless Chromium; `phone` (width, height) emulates a phone's screen with touch."""
    options = webdriver.ChromeOptions()
    if phone:
        options.add_experimental_option("mobileEmulation", {
            "deviceMetrics": {"width": phone[0], "height": phone[1], "pixelRatio": 3, "touch": True},
            "userAgent": "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
                         "Chrome/156.0.0.0 Mobile Safari/537.36"})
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


# Pixels of the canvas that differ from a capture served beside the page, in
# the part (x0, y0, x1, y1) if one is given (-1: the sizes differ).
COMPARE = """
const [name, part, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
const image = new Image();
image.onload = () => {
  const c = document.createElement('canvas');
  c.width = image.width; c.height = image.height;
  const context = c.getContext('2d');
  context.drawImage(image, 0, 0);
  const want = context.getImageData(0, 0, c.width, c.height).data;
  // The game's script loads once the page is drawn: until then there is no picture.
  if (!Module.karomixPicture) { done(-3); return; }
  const screen = Module.karomixPicture();  // the picture at its own size, before the page scales it
  if (screen.width !== c.width || screen.height !== c.height) { done(-1); return; }
  const got = screen.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  const [x0, y0, x1, y1] = part || [0, 0, c.width, c.height];
  let differing = 0;
  for (let y = y0; y < y1; ++y) {
    for (let x = x0; x < x1; ++x) {
      const i = (y * c.width + x) * 4;
      if (want[i] !== got[i] || want[i + 1] !== got[i + 1] || want[i + 2] !== got[i + 2]) ++differing;
    }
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
        data = browser.execute_script("return Module.karomixPicture().toDataURL('image/png')")
        with open(os.path.join(folder, name), "wb") as f:
            f.write(base64.b64decode(data.split(",", 1)[1]))


def wait_for_screen(browser, reference, seconds, part=None):
    """Waits until the canvas equals the capture (in `part`); fails with the last difference."""
    deadline = time.monotonic() + seconds
    differing = None
    while time.monotonic() < deadline:
        differing = browser.execute_async_script(COMPARE, reference, part)
        if differing == 0:
            return
        time.sleep(0.1)
    keep_canvas(browser, os.path.basename(reference) if not reference.startswith("data:") else "reference.png")
    raise AssertionError(f"the canvas never showed {reference}: {differing} pixels differ at the end "
                         "(-1: another size, -3: the game's script not loaded)")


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
        replay = record_replay(browser)
        if replay is None:
            raise AssertionError("the record set in the page left no topscore.replay beside it")
        line = native_verify(work, replay, record.encode("latin-1"))
        browser.refresh()
        wait_until(browser, "return Module.karomixFirstFrame", 10, "the first frame after the reload")
        after = saved_record(browser)
        if after != record:
            raise AssertionError(f"the record did not survive the reload: {after!r} instead of {record!r}")
        if record_replay(browser) != replay:
            raise AssertionError("the record's replay did not survive the reload")
        keep_file("page-live.replay", replay)
        record_replay_buttons(work, browser, replay, line)
        full_screen_keys(browser)
        print(f"browser test: first frame {first_frame:.0f} ms after the page started; "
              f"sound: {audio['gaps']} gaps in {audio['played']} render quanta")
    finally:
        browser.quit()


# How many listeners for gamepads the page's window has now (the browser polls
# its controllers while there is one), and the fewest seen at an animation frame
# since the test last set karomixGamepadLeast.
GAMEPAD_LISTENERS = """
window.karomixGamepadListeners = 0;
window.karomixGamepadLeast = 0;
(function sample() {
  window.karomixGamepadLeast = Math.min(window.karomixGamepadLeast, window.karomixGamepadListeners);
  requestAnimationFrame(sample);
})();
const karomixAdd = window.addEventListener, karomixRemove = window.removeEventListener;
window.addEventListener = function (type, ...rest) {
  if (type === 'gamepadconnected') ++window.karomixGamepadListeners;
  return karomixAdd.call(this || window, type, ...rest);
};
window.removeEventListener = function (type, ...rest) {
  if (type === 'gamepadconnected') --window.karomixGamepadListeners;
  return karomixRemove.call(this || window, type, ...rest);
};
"""


def gamepad_listeners(browser):
    return browser.execute_script("return window.karomixGamepadListeners")


def scripted(work, site_url):
    browser = chromium(work, "profile-script")
    try:
        browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": GAMEPAD_LISTENERS})
        browser.get(site_url + "index.html?script=round.txt&" + SETTINGS)
        wait_for_screen(browser, "native-round/capture/difficulty.png", 20)
        wait_until(browser, "return window.karomixGamepadListeners === 1", 5,
                   "the page to listen for gamepads at the difficulty question")
        browser.execute_script("window.karomixGamepadLeast = window.karomixGamepadListeners")
        wait_for_screen(browser, "native-round/capture/round_end.png", 60)
        if browser.execute_script("return window.karomixGamepadLeast") != 0:
            raise AssertionError("the page listened for gamepads all through the round, with no pad connected")
        wait_until(browser, "return window.karomixGamepadListeners === 1", 5,
                   "the page to listen for gamepads at the end of the round")
    finally:
        browser.quit()


def console_problems(browser):
    """Errors and warnings the page wrote to the console since the last look. Chromium's
    advice on reading a canvas back often comes from this test's own comparisons."""
    return [entry["message"] for entry in browser.get_log("browser")
            if entry["level"] in ("SEVERE", "WARNING") and "willReadFrequently" not in entry["message"]]


PAGE_CHECKS = """
const problems = [];
const meta = name => document.querySelector('meta[name="' + name + '"]');
if (!meta('viewport') || !/width=device-width/.test(meta('viewport').content)) problems.push('no viewport');
if (!meta('description') || meta('description').content.length < 50) problems.push('no description');
if (!document.documentElement.lang) problems.push('no language');
if (!document.querySelector('link[rel="manifest"]') || !document.querySelector('link[rel~="icon"]')) {
  problems.push('no manifest or icon');
}
for (const element of document.querySelectorAll('p, button')) {
  if (element.offsetParent && parseFloat(getComputedStyle(element).fontSize) < 12) {
    problems.push('text under 12 px: ' + element.textContent);
  }
}
for (const button of document.querySelectorAll('button')) {
  if (!(button.getAttribute('aria-label') || button.textContent.trim())) problems.push('a button without a name');
  const box = button.getBoundingClientRect();
  if (button.offsetParent && (box.width < 48 || box.height < 48)) problems.push('a small button: ' + button.id);
}
if (document.documentElement.scrollWidth > innerWidth) problems.push('the page scrolls sideways');
const picture = document.getElementById('screen').getBoundingClientRect();
if (picture.left < 0 || picture.right > innerWidth + 0.5) problems.push('the picture is wider than the screen');
if (Math.abs(picture.width * 3 - picture.height * 4) > 4) problems.push('the picture is not 4:3');
return problems;
"""


def check_page(browser, what):
    problems = browser.execute_script(PAGE_CHECKS) + console_problems(browser)
    if problems:
        raise AssertionError(f"{what}: " + "; ".join(problems))


def served_files_exist(site_url):
    """Every file the page names is served (a 404 is a console error, and the page would not install)."""
    import json
    import urllib.request
    manifest = json.load(urllib.request.urlopen(site_url + "manifest.webmanifest"))
    names = [icon["src"] for icon in manifest["icons"]] + ["service_worker.js", "karomix-web.js.gz",
                                                           "karomix-web.wasm.gz"]
    for name in names:
        urllib.request.urlopen(site_url + name).read()


# Where the paddle is on the picture: the middle of its light cyan pixels, or null.
PADDLE = """
const picture = Module.karomixPicture();
const data = picture.getContext('2d').getImageData(0, 0, picture.width, picture.height).data;
let [count, sumX, sumY] = [0, 0, 0];
for (let i = 0; i < data.length; i += 4) {
  if (data[i] === 0x55 && data[i + 1] === 0xFF && data[i + 2] === 0xFF) {
    ++count;
    sumX += (i / 4) % picture.width;
    sumY += Math.floor(i / 4 / picture.width);
  }
}
return count ? [sumX / count, sumY / count] : null;
"""


def paddle_where(browser, wanted, seconds):
    """Waits until the paddle is seen where `wanted(paddle)` holds; where it was last seen, or None.
    A single look can miss it: the canvas may show the game between erasing the paddle and drawing it again."""
    deadline = time.monotonic() + seconds
    seen = None
    while True:
        paddle = browser.execute_script(PADDLE)
        seen = paddle or seen
        if (paddle and wanted(paddle)) or time.monotonic() > deadline:
            return seen
        time.sleep(0.1)


def paddle_near(browser, point, seconds):
    """Waits until the paddle is within 16 pixels of `point` across; where it was last seen."""
    return paddle_where(browser, lambda paddle: abs(paddle[0] - point[0]) <= 16, seconds)


def touch(browser, kind, points):
    browser.execute_cdp_cmd("Input.dispatchTouchEvent", {
        "type": kind, "touchPoints": [{"x": x, "y": y, "id": i} for i, (x, y) in enumerate(points)]})


def picture_point(browser, fx, fy):
    """The page point at fractions (fx, fy) of the picture, and the picture pixel under it."""
    return browser.execute_script("""
        const box = document.getElementById('screen').getBoundingClientRect(), picture = Module.karomixPicture();
        return [box.left + box.width * arguments[0], box.top + box.height * arguments[1],
                Math.floor(picture.width * arguments[0]), Math.floor(picture.height * arguments[1])];""", fx, fy)


# Pixels where the page's canvas on the screen differs from the picture drawn
# sharp at the canvas's size (each picture pixel a whole block of canvas pixels).
SHOWN_DIFFERS = """
const screen = document.getElementById('screen'), picture = Module.karomixPicture();
if (screen === picture) return 0;
const [sx, sy] = [screen.width / picture.width, screen.height / picture.height];
const shown = screen.getContext('2d').getImageData(0, 0, screen.width, screen.height).data;
const drawn = picture.getContext('2d').getImageData(0, 0, picture.width, picture.height).data;
let differing = 0;
for (let y = 0; y < picture.height; ++y) {
  for (let x = 0; x < picture.width; ++x) {
    const [from, to] = [(y * picture.width + x) * 4, ((y * sy + sy - 1) * screen.width + x * sx) * 4];
    if (shown[to] !== drawn[from] || shown[to + 1] !== drawn[from + 1] || shown[to + 2] !== drawn[from + 2]) ++differing;
  }
}
return differing;
"""


def screen_shows_the_picture(browser, what, seconds=2):
    """On a still picture: the canvas on the screen shows it, scaled up (the page copies it there at its next
    animation frame)."""
    deadline = time.monotonic() + seconds
    while (differing := browser.execute_script(SHOWN_DIFFERS)) and time.monotonic() < deadline:
        time.sleep(0.1)
    if differing:
        keep_canvas(browser, "shown.png")
        raise AssertionError(f"{what}: the screen's canvas differs from the picture in {differing} pixels")


def tap_element(browser, selector, seconds=0.1):
    x, y = browser.execute_script("""
        const box = document.querySelector(arguments[0]).getBoundingClientRect();
        return [box.left + box.width / 2, box.top + box.height / 2];""", selector)
    touch(browser, "touchStart", [(x, y)])
    time.sleep(seconds)
    touch(browser, "touchEnd", [])


def drag_moves_the_paddle(browser):
    """A finger held on the picture and dragged across: the paddle comes along."""
    def drag_to(fx, fy, kind="touchMove"):
        x, y, px, py = picture_point(browser, fx, fy)
        touch(browser, kind, [(x, y)])
        return px, py
    drag_to(0.25, 0.6, "touchStart")
    for stop in (0.4, 0.75):
        for step in range(1, 6):
            drag_to(stop - 0.03 * (5 - step), 0.6)
            time.sleep(0.05)
        here = drag_to(stop, 0.6)
        paddle = paddle_near(browser, here, 10)  # the round may still be starting
        if not paddle or abs(paddle[0] - here[0]) > 16:
            keep_canvas(browser, "drag.png")
            raise AssertionError(f"the paddle is at {paddle}, not under the finger at {here}")
    touch(browser, "touchEnd", [])


def phone(work, site_url, size, choose):
    """The game on a phone held as `size`; `choose` is 'tap' (the easy game) or 'long press' (the hard one)."""
    browser = chromium(work, f"profile-phone-{size[0]}", phone=size)
    reference = "native-touch-" + ("left" if choose == "tap" else "right") + "/capture/"
    try:
        browser.get(site_url + "index.html?" + SETTINGS)
        wait_until(browser, "return Module.karomixFirstFrame", 10, "the first frame")
        if browser.execute_script("return getComputedStyle(document.getElementById('hint')).visibility !== 'visible' || "
                                  "getComputedStyle(document.getElementById('keys')).display === 'none'"):
            raise AssertionError("a touch screen shows no hint or no on-screen keys")
        check_page(browser, f"the page at {size[0]} x {size[1]}")
        wait_for_screen(browser, "native-live/capture/prompt.png", 10)
        # The game waits for the name: the text field takes the phone's keyboard.
        wait_until(browser, "return document.activeElement.id === 'typed'", 5, "the text field at the name prompt")
        browser.execute_cdp_cmd("Input.insertText", {"text": "bo"})
        browser.execute_cdp_cmd("Input.insertText", {"text": "b"})
        wait_for_screen(browser, "native-live/capture/named.png", 10)
        for kind in ("rawKeyDown", "keyUp"):
            browser.execute_cdp_cmd("Input.dispatchKeyEvent", {"type": kind, "key": "Enter", "code": "Enter",
                                                               "windowsVirtualKeyCode": 13})
        wait_for_screen(browser, "native-live/capture/difficulty.png", 10)
        screen_shows_the_picture(browser, f"the difficulty question at {size[0]} x {size[1]}")
        if browser.execute_script("return document.activeElement.id === 'typed'"):
            raise AssertionError("the text field kept the keyboard after Enter")
        x, y, _, _ = picture_point(browser, 0.5, 0.5)
        touch(browser, "touchStart", [(x, y)])
        time.sleep(0.05 if choose == "tap" else 0.8)
        touch(browser, "touchEnd", [])
        wait_for_screen(browser, reference + "chosen.png", 5, GRAVITY_STATUS)
        drag_moves_the_paddle(browser)
        tap_element(browser, '#keys [data-code="KeyS"]')
        wait_for_screen(browser, reference + "sound_off.png", 5, SOUND_STATUS)
        tap_element(browser, '#keys [data-code="KeyQ"]', 0.3)
        wait_for_screen(browser, reference + "another_game.png", 10)
        screen_shows_the_picture(browser, f"the question of another game at {size[0]} x {size[1]}")
        tap_element(browser, '#keys [data-code="KeyN"]')
        wait_until(browser, "return Module.karomixExitCode !== undefined", 10, "the end after N")
        check_page(browser, f"the page at {size[0]} x {size[1]} after the game")
    finally:
        browser.quit()


# The Gamepad API as a page sees it, with one standard controller the test holds.
GAMEPAD_MOCK = """
window.karomixTestPad = { id: 'test pad', index: 0, connected: true, mapping: 'standard', timestamp: 0,
  axes: [0, 0, 0, 0], buttons: Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 })) };
navigator.getGamepads = () => [window.karomixTestPad];
window.karomixTestPress = (index, pressed) => { window.karomixTestPad.buttons[index].pressed = pressed; };
"""


def gamepad(work, site_url):
    browser = chromium(work, "profile-gamepad")
    try:
        browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": GAMEPAD_MOCK + GAMEPAD_LISTENERS})
        browser.get(site_url + "index.html?script=named.txt&" + SETTINGS)
        wait_for_screen(browser, "native-live/capture/difficulty.png", 20)
        browser.execute_script("dispatchEvent(new Event('gamepadconnected'))")
        browser.execute_script("karomixTestPress(0, true)")
        time.sleep(0.2)
        browser.execute_script("karomixTestPress(0, false)")
        wait_for_screen(browser, "native-touch-left/capture/chosen.png", 5, GRAVITY_STATUS)
        # The round starts with the paddle at the pointer, which the controller left in the middle.
        start = paddle_near(browser, (320, 240), 10)
        browser.execute_script("karomixTestPad.axes[0] = 1")
        time.sleep(0.2)
        browser.execute_script("karomixTestPad.axes[0] = 0")
        # Full over, the stick moves the pointer 900 pixels a second.
        after = start and paddle_where(browser, lambda paddle: paddle[0] >= start[0] + 100, 5)
        if not start or not after or after[0] < start[0] + 100:
            keep_canvas(browser, "gamepad.png")
            raise AssertionError(f"the stick did not move the paddle to the right: {start} then {after}")
        if gamepad_listeners(browser) != 1:
            raise AssertionError(f"in play with a pad, {gamepad_listeners(browser)} listeners for gamepads, not 1")
        check_page(browser, "the page with a gamepad")
    finally:
        browser.quit()


def record_replay(browser):
    """The record's replay in the page's folder (IndexedDB), or None."""
    data = browser.execute_script(
        "try { const b = FS.readFile('/karomix/topscore.replay'); let s = '';"
        "  for (const c of b) s += String.fromCharCode(c); return btoa(s); } catch (e) { return null; }")
    return None if data is None else base64.b64decode(data)


def keep_file(name, data):
    folder = os.environ.get("KAROMIX_BROWSER_TEST_KEEP")
    if folder:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def without_timing(line):
    """A verification line without how long the check took."""
    return line.split(" (checked in ")[0]


def native_verify(work, replay, record=None):
    """`karomix --verify` of the replay (and the record) natively; its line, which must say verified."""
    folder = tempfile.mkdtemp(dir=work)
    with open(os.path.join(folder, "checked.replay"), "wb") as f:
        f.write(replay)
    command = [os.path.join(BUILD_DIR, "karomix"), "--verify", "checked.replay"]
    if record is not None:
        with open(os.path.join(folder, "topscore.dat"), "wb") as f:
            f.write(record)
        command.append("topscore.dat")
    done = subprocess.run(command, cwd=folder, capture_output=True, text=True)
    if done.returncode != 0 or not done.stdout.startswith("verified: "):
        raise AssertionError(f"karomix --verify of the page's replay: exit {done.returncode}, "
                             f"{done.stdout.strip()} {done.stderr.strip()}")
    return done.stdout.strip()


def replay_link(site_url, replay):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)  # raw deflate
    packed = packer.compress(replay) + packer.flush()
    return site_url + "index.html#replay=" + base64.urlsafe_b64encode(packed).decode().rstrip("=")


def open_fresh(browser, address):
    """Opens `address` as a new page, also where it differs from the one shown only in its hash."""
    browser.get("about:blank")
    browser.get(address)


def verdict(browser, seconds=60):
    """The verification line the page shows, once it shows one: (exit code, line)."""
    found = wait_until(browser, "return Module.karomixVerdict", seconds, "the verification line")
    shown = browser.find_element(By.ID, "verification").text
    if shown != found["line"]:
        raise AssertionError(f"the page shows {shown!r} under the picture, not {found['line']!r}")
    return found["code"], found["line"]


def expect_verified(browser, line, what):
    code, shown = verdict(browser)
    if code != 0 or without_timing(shown) != without_timing(line):
        raise AssertionError(f"{what}: the page says {shown!r} (exit {code}), --verify says {line!r}")
    wait_until(browser, "return Module.karomixFirstFrame", 10, f"the replay to play after {what}")


REPLAY_BUTTONS = {"watch-record": "Watch the record", "download-record": "Download the record's replay",
                  "copy-link": "Copy link to this replay", "open-replay": "Open a replay…"}


def record_replay_buttons(work, browser, replay, line):
    """The record's replay downloads, plays from "Watch the record" (by the keyboard)
    and from the link "Copy link to this replay" makes."""
    downloads = tempfile.mkdtemp(dir=work)
    browser.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    browser.find_element(By.ID, "download-record").click()
    downloaded = os.path.join(downloads, "topscore.replay")
    deadline = time.monotonic() + 10
    while not os.path.exists(downloaded) and time.monotonic() < deadline:
        time.sleep(0.2)
    with open(downloaded, "rb") as f:
        if f.read() != replay:
            raise AssertionError("the downloaded replay is not the record's replay")
    browser.find_element(By.ID, "copy-link").click()
    link = wait_until(browser, "return Module.karomixCopiedLink", 10, "the link to the record's replay")
    print(f"browser test: the link to a record's replay of {len(replay)} bytes has {len(link)} characters")
    browser.execute_script("document.getElementById('watch-record').focus()")
    ActionChains(browser).send_keys(Keys.RETURN).perform()
    expect_verified(browser, line, "Watch the record")
    open_fresh(browser, link)
    expect_verified(browser, line, "the copied link")


def nothing_plays(browser, what):
    code, line = verdict(browser)
    if code == 0 or not line.startswith("not verified: "):
        raise AssertionError(f"{what}: the page says {line!r} (exit {code})")
    time.sleep(2)
    if browser.execute_script("return Module.karomixFirstFrame !== undefined"):
        raise AssertionError(f"{what}: the page played the replay all the same")


def with_checksum(lines):
    """The replay of `lines` with its checksum line made again, as a cheater would."""
    body = "".join(lines).encode()
    return body + b"checksum " + hashlib.sha256(body).hexdigest().encode() + b"\n"


def replays(work, site_url, site):
    with open(os.path.join(site, "round.replay"), "rb") as f:
        replay = f.read()
    line = native_verify(work, replay)
    lines = replay.decode().splitlines(keepends=True)[:-1]
    record_at = next(i for i, text in enumerate(lines) if text.split(" ")[1] == "record")
    claim = lines[record_at].split(" ")
    claim[4] = str(int(claim[4]) + 10)  # the claimed score
    lines_higher = lines[:record_at] + [" ".join(claim)] + lines[record_at + 1:]
    browser = chromium(work, "profile-replay")
    try:
        browser.get(site_url + "index.html?" + SETTINGS)
        wait_until(browser, "return Module.karomixFirstFrame", 10, "the first frame")
        # Tab from the page's start reaches every replay button, each with its label.
        reached = []
        for _ in range(len(REPLAY_BUTTONS) + 4):
            ActionChains(browser).send_keys(Keys.TAB).perform()
            reached.append(browser.execute_script("return document.activeElement.id"))
        for button, label in REPLAY_BUTTONS.items():
            if button not in reached:
                raise AssertionError(f"Tab never reaches {button}: it reaches {reached}")
            if browser.find_element(By.ID, button).text != label:
                raise AssertionError(f"{button} is labelled {browser.find_element(By.ID, button).text!r}")
        check_page(browser, "the page with its replay buttons")
        start_record = saved_record(browser)

        open_fresh(browser, replay_link(site_url, replay))
        expect_verified(browser, line, "a link")
        wait_for_screen(browser, "native-round/capture/difficulty.png", 30)
        wait_for_screen(browser, "native-round/capture/round_end.png", 60)
        wait_until(browser, "return Module.karomixExitCode === 0", 30, "the end of the replay")
        if saved_record(browser) != start_record or record_replay(browser) is not None:
            raise AssertionError("watching a replay changed the player's record")
        check_page(browser, "the page after a replay")

        open_fresh(browser, site_url + "index.html?replay=round.replay")
        expect_verified(browser, line, "?replay=round.replay")

        # Dropped on the page: it plays after the page reloads.
        browser.execute_script("""
            window.karomixBeforeDrop = true;
            const file = new File([Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0))], 'dropped.replay');
            const data = new DataTransfer();
            data.items.add(file);
            document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true }));""",
                               base64.b64encode(replay).decode())
        wait_until(browser, "return window.karomixBeforeDrop === undefined", 10, "the page to reload")
        expect_verified(browser, line, "a dropped file")
        # Chosen in the file picker of "Open a replay…" (shown here, as a person's choice cannot be made).
        browser.execute_script("window.karomixBeforeOpen = true; document.getElementById('replay-file').hidden = false")
        browser.find_element(By.ID, "replay-file").send_keys(os.path.join(site, "round.replay"))
        wait_until(browser, "return window.karomixBeforeOpen === undefined", 10, "the page to reload")
        expect_verified(browser, line, "a file opened")

        for what, address in [
                ("a higher claimed score", replay_link(site_url, with_checksum(lines_higher))),
                ("another name typed", replay_link(site_url, with_checksum(
                    [text.replace(" down a", " down b", 1) for text in lines]))),
                ("the HARD game chosen", replay_link(site_url, with_checksum(
                    [text.replace("button left", "button right") for text in lines]))),
                ("a changed line, checksum kept", replay_link(site_url, replay.replace(b" down a", b" down b", 1))),
                ("a replay cut short", replay_link(site_url, replay[:len(replay) // 2])),
                ("a link of no replay", site_url + "index.html#replay=bm90IGEgcmVwbGF5"),
                ("a path", site_url + "index.html?replay=native-round/session.replay"),
                ("a parent folder", site_url + "index.html?replay=..%2Fround.replay"),
                ("an address", site_url + "index.html?replay=http://127.0.0.1/round.replay")]:
            open_fresh(browser, address)
            nothing_plays(browser, what)
        if console_problems(browser):
            raise AssertionError("the replays' pages: " + "; ".join(console_problems(browser)))
    finally:
        browser.quit()


# The page's copy that its service worker keeps, as text (null when none is kept).
KEPT_PAGE = """
const done = arguments[arguments.length - 1];
caches.open('karomix-page').then((kept) => kept.match(new URL('index.html', location.href).href))
  .then((copy) => copy ? copy.text() : null).then(done, () => done(null));
"""


def offline(work, site_url, server, site_folder):
    """Loaded once, the page plays its intro again with the server stopped; a
    new build of the page, loaded once online, is the one kept."""
    browser = chromium(work, "profile-offline")
    try:
        browser.get(site_url + "index.html?" + SETTINGS)
        wait_until(browser, "return navigator.serviceWorker.controller || "
                            "(navigator.serviceWorker.ready.then(() => {}), false)", 15, "the service worker")
        wait_for_screen(browser, "native-live/capture/intro.png", 10)
        with open(os.path.join(site_folder, "index.html"), "a") as f:
            f.write("<!-- a new build -->\n")
        browser.refresh()
        wait_until(browser, "return Module.karomixFirstFrame", 10, "the first frame of the new build")
        deadline = time.monotonic() + 10
        while "<!-- a new build -->" not in (browser.execute_async_script(KEPT_PAGE) or ""):
            if time.monotonic() > deadline:
                raise AssertionError("the service worker kept the old build of the page")
            time.sleep(0.2)
        server.shutdown()
        server.server_close()
        browser.refresh()
        wait_until(browser, "return Module.karomixFirstFrame", 10, "the first frame offline")
        # Nothing is served now: the reference goes to the page in the address itself.
        with open(os.path.join(site_folder, "native-live/capture/intro.png"), "rb") as f:
            intro = "data:image/png;base64," + base64.b64encode(f.read()).decode()
        wait_for_screen(browser, intro, 10)
        if browser.execute_script("return !navigator.serviceWorker.controller"):
            raise AssertionError("the page offline was not served by its service worker")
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
        with open(os.path.join(site, "named.txt"), "w") as f:
            f.write("4.5 type bob\\n\n")
        live = native_captures(work, "live", LIVE_SCRIPT)
        native_captures(work, "round", ROUND_SCRIPT, record=True)
        native_captures(work, "touch-left", TOUCH_SCRIPT.format(button="left"))
        native_captures(work, "touch-right", TOUCH_SCRIPT.format(button="right"))
        for name in ("native-live", "native-round", "native-touch-left", "native-touch-right"):
            shutil.copytree(os.path.join(work, name), os.path.join(site, name))
        shutil.copy(os.path.join(work, "native-round", "session.replay"), os.path.join(site, "round.replay"))
        server = serve(site)
        url = f"http://127.0.0.1:{server.server_address[1]}/"
        try:
            served_files_exist(url)
            parts = {
                "live": lambda: live_input(work, url, live),
                "script": lambda: scripted(work, url),
                "phone": lambda: (phone(work, url, (390, 844), "tap"), phone(work, url, (844, 390), "long press")),
                "gamepad": lambda: gamepad(work, url),
                "replay": lambda: replays(work, url, site),
            }
            for name, part in parts.items():
                if name in PARTS:
                    part()
            if "offline" in PARTS:  # last: it stops the server
                offline(work, url, server, site)
        finally:
            server.shutdown()
        print("browser test: passed")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
