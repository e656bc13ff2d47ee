// What the host's standard descriptors are, asked of Node.js: Emscripten's own
// fstat knows nothing of descriptors 0 to 2. In a page there is only the console.
mergeInto(LibraryManager.library, {
  // 1: a file or a pipe, 0: anything else (a terminal, the null device, a page).
  karomix_host_stream_redirected: function (descriptor) {
    if (typeof process !== 'object' || !process.versions || !process.versions.node) return 0;
    try {
      var status = require('fs').fstatSync(descriptor);
      return status.isFile() || status.isFIFO() ? 1 : 0;
    } catch (e) {
      return 0;
    }
  },
});

// A pipe, a FIFO or a terminal named by `path` (a script or a replay) copied
// whole into the file at `copy`, read as Node.js can read a stream (no seek),
// without blocking on a FIFO that has no writer: it waits `wait_ms` for one.
// A line longer than `max_line` bytes stops it. Gives 0 when copied, -1 when
// no one wrote, -2 when it could not be read, else the number of the long line.
mergeInto(LibraryManager.library, {
  karomix_drain_stream: function (path, copy, wait_ms, max_line) {
    var fs = require('fs');
    var source, target;
    try {
      source = fs.openSync(UTF8ToString(path), fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
      target = fs.openSync(UTF8ToString(copy), 'w');
    } catch (e) {
      return -2;
    }
    var pause = new Int32Array(new SharedArrayBuffer(4));
    var started = Date.now(), any = false, line = 1, length = 0, result = 0;
    var buffer = Buffer.alloc(65536);
    for (;;) {
      var n;
      try {
        n = fs.readSync(source, buffer, 0, buffer.length, null);
      } catch (e) {
        if (e.code !== 'EAGAIN') { result = -2; break; }
        n = -1;
      }
      if (n > 0) {
        any = true;
        for (var i = 0; i < n && result === 0; ++i) {
          if (buffer[i] === 10) { ++line; length = 0; } else if (++length > max_line) { result = line; }
        }
        if (result !== 0) break;
        fs.writeSync(target, buffer, 0, n);
        continue;
      }
      if (n === 0 && any) break;
      if (Date.now() - started > wait_ms) { result = any ? 0 : -1; break; }
      Atomics.wait(pause, 0, 0, 10);
    }
    fs.closeSync(source);
    fs.closeSync(target);
    return result;
  },
});

mergeInto(LibraryManager.library, {
  // 1: `path` names a pipe, a FIFO, a socket or a terminal, which Node.js reads only as a stream.
  karomix_path_is_stream: function (path) {
    try {
      var status = require('fs').statSync(UTF8ToString(path));
      return status.isFIFO() || status.isSocket() || status.isCharacterDevice() ? 1 : 0;
    } catch (e) {
      return 0;
    }
  },
});
