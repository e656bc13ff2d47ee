// The page around the game's picture (karomix-web.js): the picture as large as
// the page allows, touch steering like a mouse, the phone's keyboard for typed
// text, the on-screen keys, gamepads, the page's sound and full-screen buttons,
// and the service worker that keeps the page for offline play. Input goes to
// the game through the _karomix_page_* functions of host/browser/browser_page.cpp.
(function () {
  var canvas = document.getElementById('screen');
  var hint = document.getElementById('hint');
  var typed = document.getElementById('typed');
  var touchScreen = navigator.maxTouchPoints > 0 || matchMedia('(pointer: coarse)').matches;

  var running = function () { return typeof Module._karomix_page_key === 'function' && Module.calledRun; };
  var sendKey = function (code, down) {
    if (running()) Module.ccall('karomix_page_key', null, ['string', 'number'], [code, down ? 1 : 0]);
  };
  var sendButton = function (button, down) { if (running()) Module._karomix_page_button(button, down ? 1 : 0); };
  // A tap is a press and a release at once: the mouse driver keeps the press
  // down until the game has looked at the buttons, as for a quick click.
  var click = function (button) {
    sendButton(button, true);
    sendButton(button, false);
  };

  // The canvas's pixels follow its size on the screen (page_pre.js draws them sharp).
  new ResizeObserver(function () { if (Module.karomixRescale) Module.karomixRescale(); }).observe(canvas);
  canvas.addEventListener('contextmenu', function (event) { event.preventDefault(); });
  canvas.addEventListener('mousedown', function () {
    canvas.karomixClicked = true;
    canvas.focus();
  });
  canvas.addEventListener('blur', function () { canvas.karomixClicked = false; });

  // Touch: a finger puts the pointer where it is and drags it; a tap is the left
  // button, a two-finger tap or a finger held still for half a second the right.
  var touch = { fingers: 0, start: null, moved: false, held: false, timer: 0 };
  var longPressMilliseconds = 500, stillPixels = 12;
  var offset = function (point) {
    var box = canvas.getBoundingClientRect();
    return { x: point.clientX - box.left, y: point.clientY - box.top };
  };
  var steer = function (point) {
    var at = offset(point);
    if (running()) Module._karomix_page_pointer(at.x, at.y);
    return at;
  };
  // The hint's line keeps its room either way, so that the picture does not move.
  var showHint = function (shown) { hint.style.visibility = shown ? 'visible' : 'hidden'; };
  showHint(touchScreen && !localStorage.getItem('karomix-hint-seen'));
  canvas.addEventListener('touchstart', function (event) {
    event.preventDefault();
    if (!localStorage.getItem('karomix-hint-seen')) {
      showHint(false);
      localStorage.setItem('karomix-hint-seen', '1');
    }
    if (event.touches.length === 1) {
      touch = { fingers: 1, start: steer(event.touches[0]), moved: false, held: false, timer: 0 };
      touch.timer = setTimeout(function () {
        touch.held = true;
        sendButton(1, true);
      }, longPressMilliseconds);
    } else {
      touch.fingers = Math.max(touch.fingers, event.touches.length);
      clearTimeout(touch.timer);
    }
  }, { passive: false });
  canvas.addEventListener('touchmove', function (event) {
    event.preventDefault();
    if (touch.fingers !== 1 || event.touches.length !== 1) return;
    var at = steer(event.touches[0]);
    if (Math.abs(at.x - touch.start.x) > stillPixels || Math.abs(at.y - touch.start.y) > stillPixels) {
      touch.moved = true;
      clearTimeout(touch.timer);
    }
  }, { passive: false });
  var touchEnd = function (event) {
    event.preventDefault();
    if (event.touches.length > 0) return;
    clearTimeout(touch.timer);
    if (touch.held) sendButton(1, false);
    else if (event.type === 'touchend' && !touch.moved) click(touch.fingers >= 2 ? 1 : 0);
    touch.fingers = 0;
    // At a prompt for typed text the tap also brings up the phone's keyboard.
    if (typing) typed.focus();
  };
  canvas.addEventListener('touchend', touchEnd, { passive: false });
  canvas.addEventListener('touchcancel', touchEnd, { passive: false });

  // Typed text: while the game waits for a line, a text field takes the phone's
  // keyboard; what is typed into it goes to the game key by key.
  var typing = false;
  Module.karomixTyping = function (waiting) {
    typing = waiting;
    if (waiting && touchScreen) typed.focus();
    if (!waiting && document.activeElement === typed) typed.blur();
  };
  var codeOf = function (character) {
    if (/^[a-z]$/i.test(character)) return 'Key' + character.toUpperCase();
    if (/^[0-9]$/.test(character)) return 'Digit' + character;
    return { ' ': 'Space', '.': 'Period', ',': 'Comma', '-': 'Minus', '/': 'Slash', ';': 'Semicolon', "'": 'Quote',
             '=': 'Equal', '[': 'BracketLeft', ']': 'BracketRight', '\\': 'Backslash', '`': 'Backquote' }[character];
  };
  var press = function (code, shifted) {
    if (shifted) sendKey('ShiftLeft', true);
    sendKey(code, true);
    sendKey(code, false);
    if (shifted) sendKey('ShiftLeft', false);
  };
  var sent = '';
  // The field's text is compared with what was sent: a phone's keyboard may
  // replace a whole word at once.
  typed.addEventListener('input', function () {
    var now = typed.value, same = 0;
    while (same < now.length && same < sent.length && now[same] === sent[same]) ++same;
    for (var i = sent.length; i > same; --i) press('Backspace', false);
    for (var j = same; j < now.length; ++j) {
      var code = codeOf(now[j]);
      if (code) press(code, now[j] !== now[j].toLowerCase());
    }
    sent = now;
  });
  typed.addEventListener('keydown', function (event) {
    if (event.key === 'Enter') {
      event.preventDefault();
      press('Enter', false);
      typed.value = sent = '';
      typed.blur();
    } else if (event.key === 'Backspace' && typed.value === '') {
      press('Backspace', false);
    }
  });
  typed.addEventListener('blur', function () { typed.value = sent = ''; });

  // The on-screen keys, held while touched.
  Array.prototype.forEach.call(document.querySelectorAll('#keys button'), function (button) {
    var code = button.getAttribute('data-code'), down = false;
    var release = function () {
      if (!down) return;
      down = false;
      button.classList.remove('held');
      sendKey(code, false);
    };
    button.addEventListener('pointerdown', function (event) {
      event.preventDefault();
      if (button.setPointerCapture) button.setPointerCapture(event.pointerId);
      down = true;
      button.classList.add('held');
      sendKey(code, true);
    });
    button.addEventListener('pointerup', release);
    button.addEventListener('pointercancel', release);
    button.addEventListener('lostpointercapture', release);
    button.addEventListener('contextmenu', function (event) { event.preventDefault(); });
  });

  // The page's own buttons.
  var sound = document.getElementById('sound');
  sound.addEventListener('click', function () {
    var on = sound.getAttribute('aria-pressed') !== 'true';
    sound.setAttribute('aria-pressed', on ? 'true' : 'false');
    sound.textContent = on ? 'Sound on' : 'Sound off';
    Module.karomixSoundOn = on;
    if (Module.karomixAudio) Module.karomixAudio.mute(!on);
  });
  document.getElementById('fullscreen').addEventListener('click', function () { Module.karomixToggleFullScreen(); });

  // Gamepads (the standard mapping): read once a frame while one is connected.
  var pads = 0, lastFrame = 0;
  var readPad = function (time) {
    if (pads === 0) return;
    var pad = Array.prototype.filter.call(navigator.getGamepads ? navigator.getGamepads() : [], Boolean)[0];
    if (pad && running()) {
      var held = function (index) { return pad.buttons[index] && pad.buttons[index].pressed ? 1 : 0; };
      // A, B, X, Y, Start, then the d-pad: left, right, up, down.
      var bits = held(0) | held(1) << 1 | held(2) << 2 | held(3) << 3 | held(9) << 4 |
                 held(14) << 5 | held(15) << 6 | held(12) << 7 | held(13) << 8;
      var seconds = lastFrame ? Math.min((time - lastFrame) / 1000, 0.1) : 0;
      Module._karomix_page_gamepad(pad.axes[0] || 0, pad.axes[1] || 0, bits, seconds);
    }
    lastFrame = time;
    requestAnimationFrame(readPad);
  };
  // While the page listens for gamepads, the browser polls its controllers 60
  // times a second, pad or no pad. A player takes up the pad while the game
  // waits (its text screens, a still picture: the game tells): the page
  // listens then, and throughout once a pad has connected, but not in play
  // before that. Listening also takes a while to set up: it waits for the
  // game's first picture.
  var seen = false, waiting = true, started = false, listening = false;
  var connected = function () {
    seen = true;
    if (pads++ === 0) {
      lastFrame = 0;
      requestAnimationFrame(readPad);
    }
  };
  var disconnected = function () { pads = Math.max(0, pads - 1); };
  var listen = function () {
    var wanted = started && (seen || waiting);
    if (wanted === listening) return;
    listening = wanted;
    var change = wanted ? addEventListener : removeEventListener;
    change('gamepadconnected', connected);
    change('gamepaddisconnected', disconnected);
  };
  Module.karomixWaiting = function (now) {
    waiting = now;
    listen();
  };
  Module.karomixAfterFirstFrame(function () {
    started = true;
    listen();
  });

  // Offline play: the service worker keeps the page's files. Its first
  // install fetches them all again, so it waits for the game's first picture.
  if ('serviceWorker' in navigator && location.protocol !== 'file:') {
    Module.karomixAfterFirstFrame(function () {
      navigator.serviceWorker.register('service_worker.js').catch(function (problem) {
        console.info('karomix: the page is not kept for offline play (' + problem + ')');
      });
    });
  }
})();
