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
