// The page's side of the game (karomix-web.js): the player's files in the
// browser's storage, the settings from the page's address, the canvas, the
// sound and full screen. The C++ side calls the Module.karomix* functions.
var KAROMIX_HOME = '/karomix';       // the game's folder: the record, kept in IndexedDB
var KAROMIX_PROGRAMS = '/programs';  // the intro, on PATH; it runs in-process

var karomixFetched = function (name) {
  return fetch(name, { cache: 'no-store' }).then(function (response) {
    if (!response.ok) throw new Error(name + ': ' + response.status + ' ' + response.statusText);
    return response.arrayBuffer();
  });
};
// ?script=NAME plays the input script NAME, a file beside the page: it is
// fetched while the WebAssembly compiles.
var karomixScript = (function () {
  var name = new URLSearchParams(location.search).get('script');
  if (name === null) return null;
  var bytes = /^[A-Za-z0-9_-][A-Za-z0-9._-]*$/.test(name) ? karomixFetched(name)
    : Promise.reject(new Error('script=' + name + ': a file name beside the page (letters, digits, . _ -)'));
  bytes.catch(function () {});  // reported where the game would start
  return { name: name, bytes: bytes };
})();

// The game's folders are made, and the player's files read from IndexedDB,
// while the WebAssembly downloads and compiles, in a task after the script's
// own: the file system is the script's. Its writes only ask whether the bytes
// written are a view of the WebAssembly's memory, which none can be before
// that memory exists.
Module['preInit'] = [function () {
  addRunDependency('karomix-files');
  setTimeout(karomixFolders, 0);
  setTimeout(Module.karomixPrepareCanvas, 0);
}];
var karomixFolders = function () {
  if (HEAP8 === undefined) HEAP8 = new Int8Array(0);
  var query = new URLSearchParams(location.search);
  // Settings as in the README, from the address: ?KAROMIX_SPEED=2&KAROMIX_CLOCK=12:00:00.00
  query.forEach(function (value, name) {
    if (/^KAROMIX_[A-Z_]+$/.test(name) && ['KAROMIX_VIDEO', 'KAROMIX_SCRIPT', 'KAROMIX_CAPTURE'].indexOf(name) < 0) {
      ENV[name] = value;
    }
  });
  ENV['PATH'] = KAROMIX_PROGRAMS;
  FS.mkdir(KAROMIX_PROGRAMS);
  FS.writeFile(KAROMIX_PROGRAMS + '/opening.com', 'The intro of KAROMIX runs inside the game.\n');
  FS.chmod(KAROMIX_PROGRAMS + '/opening.com', 493 /* 0755 */);

  FS.mkdir(KAROMIX_HOME);
  FS.mount(IDBFS, {}, KAROMIX_HOME);
  FS.chdir(KAROMIX_HOME);
  var steps = [];
  FS.syncfs(true, function (error) {
    if (error) console.warn('karomix: the saved record could not be read (' + error + ')');
    // The shipped record seeds the player's folder once; later games keep theirs.
    if (!FS.analyzePath(KAROMIX_HOME + '/topscore.dat').exists) {
      steps.push(karomixFetched('topscore.dat').then(function (bytes) {
        FS.writeFile(KAROMIX_HOME + '/topscore.dat', new Uint8Array(bytes));
        Module.karomixSaveFiles();
      }));
    }
    if (karomixScript) {
      steps.push(karomixScript.bytes.then(function (bytes) {
        FS.mkdir('/script');
        FS.writeFile('/script/' + karomixScript.name, new Uint8Array(bytes));
        ENV['KAROMIX_SCRIPT'] = '/script/' + karomixScript.name;
      }));
    }
    Promise.all(steps).then(function () {
      removeRunDependency('karomix-files');
    }, function (problem) {
      Module.karomixEnded(2, 'karomix: ' + problem.message);
    });
  });
};

// Writes the game's folder back to IndexedDB; one write at a time, the last
// request always followed by a write of its own.
Module.karomixSaveFiles = (function () {
  var writing = false, again = false;
  return function save() {
    if (writing) { again = true; return; }
    writing = true;
    FS.syncfs(false, function (error) {
      if (error) console.warn('karomix: the record could not be saved (' + error + ')');
      writing = false;
      Module.karomixSaved = (Module.karomixSaved || 0) + 1;
      if (again) { again = false; save(); }
    });
  };
})();

// The box [left, right) x [top, bottom) of the RGBA picture `width` x `height`
// at `address` in the game's memory has changed. The image is a view of that
// memory, so only that box is copied, by the canvas itself, and only it is
// drawn again on the screen; a new view is made when
// the memory grows or the picture moves. Where the picture is shown larger than
// it is, it is drawn sharp as the window's `sharp` scaling does: each pixel
// blown up to the next whole multiple of its size on the screen, which the
// browser then smooths down to that size.
Module.karomixPresent = (function () {
  var image = null, imageAddress = 0;
  var canvas = null, context = null;
  // At a scale of 1 the picture is drawn straight into the canvas; else into
  // a canvas of its own, which the scaled copy is made from.
  var picture = null, pictureContext = null, scaleX = 1, scaleY = 1;
  var copy = function (left, top, right, bottom) {
    if (!picture) return;
    context.imageSmoothingEnabled = false;
    context.drawImage(picture, left, top, right - left, bottom - top,
                      left * scaleX, top * scaleY, (right - left) * scaleX, (bottom - top) * scaleY);
  };
  // The scaled copies wait for the next animation frame, when the screen
  // shows them: a change to the picture's canvas while a copy of it is still
  // to be drawn makes the browser copy that whole canvas first (at every box
  // of every retrace, that cost the page more than the game's own work).
  var pending = [], copyFrame = 0;
  var copyPending = function () {
    copyFrame = 0;
    pending.splice(0).forEach(function (box) { copy(box[0], box[1], box[2], box[3]); });
  };
  var copyLater = function (left, top, right, bottom) {
    if (!picture) return;
    // A box that touches one waiting joins it: the ball's and the paddle's
    // boxes of several retraces stay a few small copies.
    for (var i = 0; i < pending.length; ++i) {
      var box = pending[i];
      if (left <= box[2] && box[0] <= right && top <= box[3] && box[1] <= bottom) {
        pending[i] = [Math.min(left, box[0]), Math.min(top, box[1]), Math.max(right, box[2]), Math.max(bottom, box[3])];
        break;
      }
    }
    if (i === pending.length) pending.push([left, top, right, bottom]);
    // A hidden tab draws no frames: its boxes gather into one.
    if (pending.length > 16) {
      pending = [pending.reduce(function (a, b) {
        return [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[2], b[2]), Math.max(a[3], b[3])];
      })];
    }
    if (!copyFrame) copyFrame = requestAnimationFrame(copyPending);
  };
  // A new picture's scaled copy waits for the frame that shows it, as every
  // box's does; a resized canvas (blank until drawn) is drawn again at once.
  var drawAll = function (now) {
    pending.length = 0;
    (pictureContext || context).putImageData(image, 0, 0);
    if (now) copy(0, 0, image.width, image.height);
    else copyLater(0, 0, image.width, image.height);
  };
  // Sizes the canvas for the picture as it is shown now (on a new picture size
  // and when the page resizes the canvas); true when that changed.
  var rescale = function (width, height) {
    var box = canvas.getBoundingClientRect(), ratio = window.devicePixelRatio || 1;
    var x = Math.max(1, Math.ceil(box.width * ratio / width - 0.01));
    var y = Math.max(1, Math.ceil(box.height * ratio / height - 0.01));
    if (canvas.width === width * x && canvas.height === height * y && (picture === null) === (x * y === 1) &&
        (!picture || (picture.width === width && picture.height === height))) {
      return false;
    }
    scaleX = x;
    scaleY = y;
    canvas.width = width * x;
    canvas.height = height * y;
    if (x * y === 1) {
      picture = pictureContext = null;
    } else {
      picture = picture || document.createElement('canvas');
      picture.width = width;
      picture.height = height;
      pictureContext = picture.getContext('2d');
    }
    return true;
  };
  // The picture as the game drew it, at its own size (the tests read it).
  Module.karomixPicture = function () { return picture || document.getElementById('screen'); };
  Module.karomixRescale = function () {
    if (image && rescale(image.width, image.height)) drawAll(true);
  };
  // Made while the WebAssembly downloads, when the page has nothing else to do.
  var prepare = function () {
    if (canvas) return;
    canvas = document.getElementById('screen');
    // Opaque, as the picture is: the browser composites it without blending.
    // Desynchronized: drawn into the buffer on the screen, so that the first
    // change after each frame does not copy the whole canvas first.
    context = canvas.getContext('2d', { alpha: false, desynchronized: true });
  };
  Module.karomixPrepareCanvas = prepare;
  return function (address, width, height, left, top, right, bottom) {
    prepare();
    var resized = !image || image.width !== width || image.height !== height;
    if (!image || image.data.buffer !== HEAPU8.buffer || imageAddress !== address || resized) {
      image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, address, width * height * 4), width, height);
      imageAddress = address;
    }
    if (resized) {
      rescale(width, height);
      drawAll(false);
    } else {
      (pictureContext || context).putImageData(image, 0, 0, left, top, right - left, bottom - top);
      copyLater(left, top, right, bottom);
    }
    if (!Module.karomixFirstFrame) {
      Module.karomixFirstFrame = performance.now();
      setTimeout(Module.karomixAfterFirstFrame.run, 0);
    }
  };
})();

// What the first frame does not wait for (the page's own work that can come
// later) runs once the game's first picture is drawn, each piece in a task of
// its own: none holds up the page's input for long.
Module.karomixAfterFirstFrame = (function () {
  var waiting = [], done = false;
  var later = function (work) {
    if (done) work();
    else waiting.push(work);
  };
  later.run = function () {
    done = true;
    waiting.splice(0).forEach(function (work) { setTimeout(work, 0); });
  };
  return later;
})();

Module.karomixToggleFullScreen = function () {
  var frame = document.getElementById('frame');
  if (document.fullscreenElement) document.exitFullscreen();
  else if (frame.requestFullscreen) frame.requestFullscreen().catch(function () {});
};

Module.karomixEnded = function (code, message) {
  Module.karomixExitCode = code;
  if (Module.karomixAudio) Module.karomixAudio.end();
  var status = document.getElementById('status');
  if (status) status.textContent = message || 'The game has ended. Reload the page to play again.';
};

// Sound starts with the first click or key, as browsers require.
Module.karomixAudio = null;
(function () {
  var start = function () {
    window.removeEventListener('pointerdown', start, true);
    window.removeEventListener('keydown', start, true);
    var AudioContextClass = window.AudioContext || window.webkitAudioContext;
    if (!AudioContextClass) return;
    var context = new AudioContextClass({ sampleRate: 48000, latencyHint: 'interactive' });
    context.audioWorklet.addModule('speaker_worklet.js').then(function () {
      var node = new AudioWorkletNode(context, 'karomix-speaker', { outputChannelCount: [1] });
      node.connect(context.destination);
      // The page's sound button silences the worklet; the game's sound goes on underneath.
      if (Module.karomixSoundOn === false) node.port.postMessage({ muted: true });
      var report = { queued: 0, gaps: 0, played: 0, at: context.currentTime, sentSince: 0 };
      node.port.onmessage = function (event) {
        report.queued = event.data.queued;
        report.gaps = event.data.gaps;
        report.played = event.data.played;
        report.lastGaps = event.data.lastGaps;
        report.at = context.currentTime;
        report.sentSince = 0;
      };
      // Silence waits here until sound follows it (the worklet plays silence
      // by itself meanwhile): in play most blocks are silence, and each
      // message costs the page's thread and the worklet's a task.
      var silence = 0, begun = false;
      var post = function (message, transfer) {
        message.silence = silence;
        silence = 0;
        begun = true;
        node.port.postMessage(message, transfer || []);
      };
      Module.karomixAudio = {
        context: context,
        report: report,
        // Samples waiting in the worklet now: its last report, what was sent
        // since and the silence not yet sent, less what it has played since.
        queued: function () {
          var played = (context.currentTime - report.at) * context.sampleRate;
          return Math.max(0, Math.round(report.queued + report.sentSince + silence - played));
        },
        // No more sound comes: the worklet stops counting gaps.
        end: function () { post({ end: true }); },
        mute: function (muted) { node.port.postMessage({ muted: muted }); },
        send: function (samples, clear) {
          if (clear) {  // the worklet drops its queue: counted from nothing again
            silence = 0;
            report.sentSince = (context.currentTime - report.at) * context.sampleRate - report.queued;
          }
          var first = 0;
          while (first < samples.length && samples[first] === 0) ++first;
          if (first === samples.length) {
            silence += samples.length;
            // The first block starts the worklet's clock: from then on it plays
            // the silence owed.
            if (!clear && begun) return;
            report.sentSince += silence;
            post({ clear: clear !== 0 });
            return;
          }
          report.sentSince += silence + samples.length;
          var block = new Float32Array(samples.length);
          for (var i = first; i < samples.length; ++i) block[i] = samples[i] / 32768;
          post({ samples: block, clear: clear !== 0 }, [block.buffer]);
        },
      };
      return context.resume();
    }).catch(function (problem) {
      console.warn('karomix: no sound (' + problem + ')');
    });
  };
  window.addEventListener('pointerdown', start, true);
  window.addEventListener('keydown', start, true);
})();
