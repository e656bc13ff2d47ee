// SIGINT and SIGTERM become the host's request to close, as a closed window is.
#pragma once

namespace karomix::machine {
class Machine;
}

namespace karomix::host {

// While installed, SIGINT and SIGTERM ask `machine` to quit. One machine at a time.
class QuitSignals {
public:
    explicit QuitSignals(machine::Machine& machine);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;
};

}  // namespace karomix::host
