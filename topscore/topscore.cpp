#include "topscore/topscore.h"

#include <unistd.h>

#include "process/system.h"

namespace karomix {

// Placeholder until the top-score file lands: nothing is ever open yet.
void close_all_files(System& system) {
    OpenFile& file = system.files.file;
    if (file.open && file.descriptor >= 0) ::close(file.descriptor);
    file = OpenFile{};
}

}  // namespace karomix
