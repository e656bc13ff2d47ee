// The game's executable: reads the host settings, opens the front end and runs the process.
#include "process/entry.h"
#include "process/system.h"

int main() {
    karomix::System system;
    return karomix::run_process(system);
}
