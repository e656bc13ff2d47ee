// `karomix --verify` of the corpus's long replay, natively and (with
// KAROMIX_WASM_RUNNER, the WebAssembly runner) under Node.js: emulated
// seconds verified per CPU second of the verifying process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string replay = std::string(KAROMIX_SOURCE_DIR) + "/tests/replays/easy-long.replay";

// The emulated time a verification plays: to the last line's time, and the
// minute the run goes on after a script.
double emulated_seconds() {
    std::ifstream in(replay);
    std::string line, last;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] >= '0' && line[0] <= '9') last = line;
    }
    return std::stod(last.substr(0, last.find(' '))) + 60;
}

double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void verify(benchmark::State& state, bool wasm) {
    const char* runner = std::getenv("KAROMIX_WASM_RUNNER");
    if (wasm && (runner == nullptr || *runner == '\0')) {
        state.SkipWithError("set KAROMIX_WASM_RUNNER to the WebAssembly build's karomix.js");
        return;
    }
    std::vector<std::string> words;
    if (wasm) {
        words = {"node", runner};
    } else {
        words = {std::string(KAROMIX_BINARY_DIR) + "/karomix"};
    }
    words.insert(words.end(), {"--verify", replay});
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    double cpu = 0;
    for (auto _ : state) {
        const double before = children_cpu_seconds();
        pid_t pid = 0;
        int status = 0;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the replay did not verify");
            break;
        }
        const double spent = children_cpu_seconds() - before;
        cpu += spent;
        state.SetIterationTime(spent);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (cpu > 0) state.counters["emulated_per_cpu_second"] = emulated_seconds() * state.iterations() / cpu;
}

void VerifyNative(benchmark::State& state) { verify(state, false); }
void VerifyWebAssembly(benchmark::State& state) { verify(state, true); }

BENCHMARK(VerifyNative)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(VerifyWebAssembly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
