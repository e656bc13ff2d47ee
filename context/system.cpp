#include "context/system.h"

namespace karomix {

HeadlessSystem::HeadlessSystem(machine::Config config) {
    if (config.deadline == std::numeric_limits<machine::Counts>::max()) {
        config.deadline = 3600 * machine::timer_hz;
    }
    system_ = std::make_unique<System>(config);
}

}  // namespace karomix
