# Run at install time: the manual page names the folders the game is installed
# in under the prefix (a prefix's lib/karomix, Debian's /usr/lib/karomix).
# Expects `template`, `work_dir` and the KAROMIX_ variables the page names.
set(KAROMIX_PREFIX "${CMAKE_INSTALL_PREFIX}")
# A file of its own per destination, so that installs side by side do not mix.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(page ${work_dir}/${destination}/karomix.6)
configure_file(${template} ${page} @ONLY)
# Debian keeps manual pages compressed, without a time stamp.
execute_process(COMMAND gzip -9 -n -f ${page} COMMAND_ERROR_IS_FATAL ANY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/man/man6" TYPE FILE FILES ${page}.gz)
