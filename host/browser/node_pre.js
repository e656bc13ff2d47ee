// The headless runner under Node.js: the program's environment is the
// process's, without the entries Emscripten would add of its own.
Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function () {
  ['USER', 'LOGNAME', 'PATH', 'PWD', 'HOME', 'LANG', '_'].forEach(function (name) { ENV[name] = undefined; });
  for (var name in process.env) ENV[name] = process.env[name];
});
