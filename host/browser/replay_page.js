// The page's replays (karomix-web.js): the record's replay kept beside the
// record (topscore.replay in the game's folder, written back to IndexedDB with
// it), and the buttons and links that watch, download, open and share a
// replay. A replay to play goes to the program as KAROMIX_REPLAY; the program
// verifies it first and plays it only when it verifies
// (host/browser/browser_main.cpp).
(function () {
  var RECORD_REPLAY = '/karomix/topscore.replay';
  var REPLAY_FOLDER = '/replay';
  var OPENED = 'karomix-opened-replay';  // sessionStorage: a replay to play after the reload
  // A link longer than this is not offered: some programs that pass links on cut them.
  var LONGEST_LINK = 65536;
  // A file served beside the page: a name only, no folder, no "..", no address.
  var SERVED_NAME = /^[A-Za-z0-9_-][A-Za-z0-9._-]*$/;

  var status = function (text) { document.getElementById('status').textContent = text; };

  // base64url, without padding, of bytes, and back.
  var toBase64Url = function (bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  };
  var fromBase64Url = function (text) {
    if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('the link holds characters base64url does not use');
    var plain = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
    var bytes = new Uint8Array(plain.length);
    for (var i = 0; i < plain.length; ++i) bytes[i] = plain.charCodeAt(i);
    return bytes;
  };
  // Raw deflate (no header), as the browser's CompressionStream makes it.
  var through = function (bytes, stream) {
    return new Response(new Blob([bytes]).stream().pipeThrough(stream)).arrayBuffer()
      .then(function (buffer) { return new Uint8Array(buffer); });
  };
  var compress = function (bytes) { return through(bytes, new CompressionStream('deflate-raw')); };
  var decompress = function (bytes) { return through(bytes, new DecompressionStream('deflate-raw')); };

  var linkTo = function (compressed) {
    return location.origin + location.pathname + '#replay=' + toBase64Url(compressed);
  };
  Module.karomixReplayLink = function (bytes) { return compress(bytes).then(linkTo); };

  // Where the replay to play comes from: a replay opened before the reload,
  // #replay=DATA, or ?replay=NAME. Gives [name, Promise of its bytes] or null.
  var replaySource = function () {
    var opened = sessionStorage.getItem(OPENED);
    if (opened !== null) {
      sessionStorage.removeItem(OPENED);
      var kept = JSON.parse(opened);
      // The record's own replay is verified against the record it sits beside.
      if (kept.record) ENV['KAROMIX_REPLAY_RECORD'] = '/karomix/topscore.dat';
      return [kept.name, Promise.resolve(fromBase64Url(kept.data))];
    }
    var hash = /^#replay=(.*)$/.exec(location.hash);
    if (hash) {
      return ['linked.replay', Promise.resolve().then(function () { return decompress(fromBase64Url(hash[1])); })
        .catch(function () { throw new Error('the link holds no replay'); })];
    }
    var name = new URLSearchParams(location.search).get('replay');
    if (name === null) return null;
    if (!SERVED_NAME.test(name)) {
      return [name, Promise.reject(new Error('replay=' + name +
                                             ': the name of a file beside the page (letters, digits, . _ -)'))];
    }
    return [name, fetch(name, { cache: 'no-store' }).then(function (response) {
      if (!response.ok) throw new Error(name + ': ' + response.status + ' ' + response.statusText);
      return response.arrayBuffer();
    }).then(function (buffer) { return new Uint8Array(buffer); })];
  };

  // A link to a replay put in the address of this page changes only its hash.
  addEventListener('hashchange', function () {
    if (/^#replay=/.test(location.hash)) location.reload();
  });

  Module['preRun'] = Module['preRun'] || [];
  Module['preRun'].push(function () {
    var source = replaySource();
    if (!source) return;
    Module.karomixWatching = true;
    addRunDependency('karomix-replay');
    status('Verifying the replay…');
    source[1].then(function (bytes) {
      FS.mkdir(REPLAY_FOLDER);
      FS.writeFile(REPLAY_FOLDER + '/' + source[0], bytes);
      ENV['KAROMIX_REPLAY'] = REPLAY_FOLDER + '/' + source[0];
      removeRunDependency('karomix-replay');
    }, function (problem) {
      Module.karomixVerified(2, problem.message);
      Module.karomixEnded(2, 'The replay is not verified: nothing plays.');
    });
  });

  Module.karomixVerifying = function (seconds) {
    var whole = Math.floor(seconds);
    status('Verifying the replay… ' + (whole >= 60 ? Math.floor(whole / 60) + ' min ' : '') + whole % 60 +
           ' s of play checked');
  };

  // The verdict: the line `karomix --verify` prints; a replay that cannot be
  // read or played says so after "not verified:" too.
  Module.karomixVerified = function (code, line) {
    var shown = code === 0 || /^not verified: /.test(line) ? line : 'not verified: ' + line;
    Module.karomixVerdict = { code: code, line: shown };
    document.getElementById('verification').textContent = shown;
    if (code === 0) status('The replay plays. Click the picture or press a key for sound.');
  };

  var recordReplay = function () {
    try { return FS.readFile(RECORD_REPLAY); } catch (e) { return null; }
  };
  var buttons = {
    watch: document.getElementById('watch-record'),
    download: document.getElementById('download-record'),
    copy: document.getElementById('copy-link'),
    open: document.getElementById('open-replay'),
  };
  var picker = document.getElementById('replay-file');
  // The buttons that need the record's replay say when there is none; they
  // stay in the keyboard's order all the same.
  var refresh = function () {
    var none = !Module.calledRun || recordReplay() === null;
    [buttons.watch, buttons.download, buttons.copy].forEach(function (button) {
      button.setAttribute('aria-disabled', none ? 'true' : 'false');
    });
  };
  var saveFiles = Module.karomixSaveFiles;
  Module.karomixSaveFiles = function () {
    saveFiles();
    refresh();
  };
  var initialized = Module.onRuntimeInitialized;
  Module.onRuntimeInitialized = function () {
    if (initialized) initialized();
    setTimeout(refresh, 0);
  };
  var withRecordReplay = function (action) {
    return function () {
      var bytes = recordReplay();
      if (bytes === null) {
        status('No record\u2019s replay yet: a game that sets a record in this page keeps one.');
        return;
      }
      action(bytes);
    };
  };

  // The replay plays after a reload of the page, which ends the game now running.
  var play = function (name, bytes, record) {
    sessionStorage.setItem(OPENED, JSON.stringify({ name: name, data: toBase64Url(bytes), record: !!record }));
    location.assign(location.pathname + location.search.replace(/([?&])replay=[^&]*&?/, '$1').replace(/[?&]$/, ''));
  };
  buttons.watch.addEventListener('click', withRecordReplay(function (bytes) { play('topscore.replay', bytes, true); }));
  buttons.download.addEventListener('click', withRecordReplay(function (bytes) {
    var address = URL.createObjectURL(new Blob([bytes], { type: 'text/plain' }));
    var link = document.createElement('a');
    link.href = address;
    link.download = 'topscore.replay';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(function () { URL.revokeObjectURL(address); }, 1000);
  }));
  buttons.copy.addEventListener('click', withRecordReplay(function (bytes) {
    Module.karomixReplayLink(bytes).then(function (link) {
      Module.karomixCopiedLink = link;
      if (link.length > LONGEST_LINK) {
        status('The record\u2019s replay is too long for a link (' + link.length + ' characters): download it instead.');
        return;
      }
      var copied = navigator.clipboard ? navigator.clipboard.writeText(link) : Promise.reject(new Error());
      copied.then(function () {
        status('The link to the record\u2019s replay is copied (' + link.length + ' characters).');
      }, function () {
        var field = document.getElementById('link');
        field.value = link;
        field.hidden = false;
        field.select();
        status('Copy the link from the field below the picture.');
      });
    });
  }));

  var openFile = function (file) {
    if (!file) return;
    file.arrayBuffer().then(function (buffer) {
      var name = SERVED_NAME.test(file.name) ? file.name : 'opened.replay';
      play(name, new Uint8Array(buffer));
    }, function () { status(file.name + ': the file cannot be read'); });
  };
  buttons.open.addEventListener('click', function () { picker.click(); });
  picker.addEventListener('change', function () { openFile(picker.files[0]); });
  addEventListener('dragover', function (event) { event.preventDefault(); });
  addEventListener('drop', function (event) {
    event.preventDefault();
    if (event.dataTransfer && event.dataTransfer.files.length > 0) openFile(event.dataTransfer.files[0]);
  });
})();
