#include "console/screen.h"

#include "process/system.h"

namespace karomix {

void mark_screen_used(System& system) { system.process.screen_used = true; }

}  // namespace karomix
