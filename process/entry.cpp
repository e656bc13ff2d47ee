#include "process/entry.h"

#include "process/fatal.h"
#include "process/system.h"

namespace karomix {

int run_process(System& system) {
    try {
        system.machine.on_quit = [&system](machine::Machine&) { end_program(system); };
        end_program(system);
    } catch (const ProcessExit& exit) {
        return exit.exit_code;
    }
}

}  // namespace karomix
