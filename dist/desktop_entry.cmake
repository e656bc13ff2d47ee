# Run at install time: the desktop entry names the launcher by its installed
# path, since the folder it is in (a prefix's bin/, Debian's /usr/games) need
# not be on the PATH of a desktop session. Expects `template`, `entry` (the
# file's name) and `work_dir`. (Started from a menu, the game's standard
# output is often the session's log file; the window takes no host stream for
# a redirection, so the entry needs no wrapper for it.)
set(path "${CMAKE_INSTALL_PREFIX}/bin/karomix")
# The Exec key's quoting of an argument, then the escaping of any string value.
foreach(special [[\]] [["]] [[`]] [[$]])
  string(REPLACE "${special}" "\\${special}" path "${path}")
endforeach()
string(REPLACE [[\]] [[\\]] path "${path}")
set(DESKTOP_EXEC "\"${path}\"")

# A file of its own per destination, so that installs side by side do not mix.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
configure_file(${template} ${work_dir}/${destination}/${entry} @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
  FILES ${work_dir}/${destination}/${entry})
