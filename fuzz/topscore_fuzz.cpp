// The top-score reader on any file content, and the value the game takes of
// the score it read.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "console/numbers.h"
#include "fuzz/fuzz_support.h"
#include "topscore/topscore.h"

using namespace karomix;

namespace {

char folder[] = "/tmp/karomix-fuzz-topscore-XXXXXX";

void remove_folder() {
    if (::chdir("/") != 0) return;
    const std::string record = std::string(folder) + "/" + top_score_file_name;
    ::unlink(record.c_str());
    ::rmdir(folder);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The record is read from the current folder: one of the run's own.
    if (::mkdtemp(folder) == nullptr || ::chdir(folder) != 0) std::abort();
    std::atexit(remove_folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(top_score_file_name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto sys = fuzz::quiet_system();
    Text name = "?", score = "?", level = "?";
    fuzz::ends_normally([&] {
        load_top_score(sys, name, score, level);
        text_value(sys, score);
        text_value(sys, level);
    });
    if (name.size() > longest_text || score.size() > longest_text || level.size() > longest_text) {
        fuzz::broken("a text read is longer than the longest text");
    }
    return 0;
}
