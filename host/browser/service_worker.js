// Keeps the page's files for offline play. Online, every file comes from the
// server and refreshes the copy kept (so a new build replaces the old one on
// the next visit); offline, the kept copy answers.
var KEPT = 'karomix-page';
var FILES = ['./', 'index.html', 'karomix-web.js', 'karomix-web.wasm', 'speaker_worklet.js', 'topscore.dat',
             'manifest.webmanifest', 'karomix.svg', 'karomix-32.png', 'karomix-192.png', 'karomix-512.png'];

self.addEventListener('install', function (event) {
  event.waitUntil(caches.open(KEPT).then(function (kept) {
    return kept.addAll(FILES.map(function (name) { return new Request(name, { cache: 'no-cache' }); }));
  }).then(function () { return self.skipWaiting(); }));
});

self.addEventListener('activate', function (event) {
  event.waitUntil(self.clients.claim());
});

// The same file as the one kept, by what the server says of it: a copy kept
// again would be written whole (the WebAssembly at every load).
var VALIDATORS = ['etag', 'last-modified', 'content-length'];
var sameFile = function (kept, response) {
  var said = false;
  for (var i = 0; i < VALIDATORS.length; ++i) {
    var value = response.headers.get(VALIDATORS[i]);
    if (kept.headers.get(VALIDATORS[i]) !== value) return false;
    said = said || value !== null;
  }
  return said;
};

self.addEventListener('fetch', function (event) {
  var request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(fetch(request).then(function (response) {
    if (response.ok && FILES.indexOf(new URL(request.url).pathname.replace(/^.*\//, '') || './') >= 0) {
      var copy = response.clone(), name = request.url.replace(/\?.*$/, '');
      event.waitUntil(caches.open(KEPT).then(function (kept) {
        return kept.match(name).then(function (old) {
          if (!old || !sameFile(old, copy)) return kept.put(name, copy);
          if (copy.body) return copy.body.cancel();
        });
      }));
    }
    return response;
  }, function () {
    return caches.open(KEPT).then(function (kept) { return kept.match(request, { ignoreSearch: true }); })
      .then(function (kept) { return kept || Response.error(); });
  }));
});
