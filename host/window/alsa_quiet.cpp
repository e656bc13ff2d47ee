/*
 * Gives ALSA's library a process-wide error handler that discards whatever it is passed.
 */
#include "host/window/alsa_quiet.h"

#include <alsa/asoundlib.h>

namespace karomix::host {

namespace {

void ignore(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void silence_alsa_messages() { snd_lib_error_set_handler(ignore); }

}  // namespace karomix::host
