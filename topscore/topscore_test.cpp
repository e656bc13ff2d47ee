#include "topscore/topscore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <source_location>
#include <string>

#include "context/system.h"
#include "process/fatal.h"
#include "topscore/text_file.h"

namespace karomix {
namespace {

namespace fs = std::filesystem;

// The three texts the game keeps of the record, under the names the game gives them.
struct RecordTexts {
    Text top_name, top_score_text, top_level_text;
};

void load_top_score(System& system, RecordTexts& texts, std::source_location where = std::source_location::current()) {
    karomix::load_top_score(system, texts.top_name, texts.top_score_text, texts.top_level_text, where);
}

const std::string anna_bytes = "\x22\x41\x6E\x6E\x61\x22\x0D\x0A\x31\x32\x34\x30\x0D\x0A\x33\x0D\x0A";

// Every test runs in a folder of its own as the current directory, since the
// file name is taken relative to it.
class TopScoreFile : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        char pattern[] = "/tmp/karomix-topscore-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        fs::current_path(folder_);
    }
    void TearDown() override {
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    static void write_bytes(const std::string& name, const std::string& bytes) {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    static std::string read_bytes(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename().string());
        return names;
    }

    fs::path previous_;
    fs::path folder_;
};

// A system whose reports go to collected standard output, with no key prompt.
HeadlessSystem reporting_system() {
    auto sys = make_headless_system();
    sys->process.output_redirected = true;
    sys->machine.dos.standard_output.is_console = false;
    return sys;
}

std::string report(std::string_view message, const std::source_location& where) {
    return "\r\n" + std::string(message) + " in module KAROM161 at address " + error_place(where) + "\r\n";
}

// Runs `action`, which must end the process, and gives what it reported.
std::string fatal_report(System& sys, const std::function<void()>& action) {
    EXPECT_THROW(action(), ProcessExit);
    return sys.machine.dos.standard_output.bytes;
}

// ---- Reading -------------------------------------------------------------

struct ReadCase {
    const char* what;
    std::string bytes;
    std::string name, score, level;  // "?" where the text is not replaced
    bool past_end;                   // the load ends with error 62
};

TEST_F(TopScoreFile, LoadReadsWholeLinesByTheLineRules) {
    const std::string long_line(2000, 'x');
    const std::string line_511(511, 'y');  // its CR ends one buffer and its LF begins the next
    const ReadCase cases[] = {
        {"the worked example", anna_bytes, "\"Anna\"", "1240", "3", false},
        {"blanks, commas, quotes and high bytes kept", "  \"A, \"b\"\" \xFF\r\n 12 \r\nabc\r\n",
         "  \"A, \"b\"\" \xFF", " 12 ", "abc", false},
        {"line feeds alone", "\"Anna\"\n1240\n3\n", "\"Anna\"\n1240\n3\n", "?", "?", true},
        {"two lines", "\"Anna\"\r\n1240\r\n", "\"Anna\"", "1240", "?", true},
        {"an empty third line", "\"Anna\"\r\n1240\r\n\r\n", "\"Anna\"", "1240", "", false},
        {"an empty file", "", "?", "?", "?", true},
        {"1Ah inside the second line", "\"Anna\"\r\n12\x1A" "40\r\n3\r\n", "\"Anna\"", "12", "?", true},
        {"1Ah at the start of a line", "a\r\n\x1A" "b\r\nc\r\n", "a", "?", "?", true},
        {"CR without LF", "a\rb\r\rc", "a", "b", "", false},
        {"CR then 1Ah", "a\r\x1A\r\nb\r\nc", "a", "?", "?", true},
        {"NUL bytes dropped", std::string("A\0n\0na\r\n\0\r\n3", 13), "Anna", "", "3", false},
        {"a last line without line end", "a\r\nb\r\nc", "a", "b", "c", false},
        {"lines across several buffers", line_511 + "\r\n" + long_line + "\r\n3", line_511, long_line, "3", false},
        {"bytes behind the third line", "a\r\nb\r\nc\r\nd\r\n", "a", "b", "c", false},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes("topscore.dat", c.bytes);
        auto sys = reporting_system();
        RecordTexts state;
        state.top_name = state.top_score_text = state.top_level_text = "?";
        const auto here = std::source_location::current();
        if (c.past_end) {
            EXPECT_EQ(fatal_report(sys, [&] { load_top_score(sys, state, here); }),
                      report("Input past end of file", here));
        } else {
            load_top_score(sys, state, here);
            EXPECT_TRUE(sys->machine.dos.standard_output.bytes.empty());
        }
        EXPECT_EQ(state.top_name, c.name);
        EXPECT_EQ(state.top_score_text, c.score);
        EXPECT_EQ(state.top_level_text, c.level);
        EXPECT_FALSE(sys->files.file.open);
    }
}

TEST_F(TopScoreFile, ALineAsLongAsTheLongestTextIsReadAndOneByteMoreIsOutOfStringSpace) {
    const std::string longest(longest_text, 'L');
    write_bytes("topscore.dat", longest + "\r\n1\r\n2\r\n");
    {
        auto sys = reporting_system();
        RecordTexts state;
        load_top_score(sys, state);
        EXPECT_EQ(state.top_name, longest);
        EXPECT_EQ(state.top_level_text, "2");
    }
    // A line far longer than any text: the read stops at the limit.
    write_bytes("topscore.dat", "1\r\n" + std::string(4 * longest_text, 'L') + "\r\n2\r\n");
    auto sys = reporting_system();
    RecordTexts state;
    const auto here = std::source_location::current();
    EXPECT_EQ(fatal_report(sys, [&] { load_top_score(sys, state, here); }), report("Out of string space", here));
    EXPECT_EQ(state.top_name, "1");
    EXPECT_TRUE(state.top_score_text.empty());
    EXPECT_FALSE(sys->files.file.open);
}

TEST_F(TopScoreFile, ReadingAsksForWholeBuffers) {
    write_bytes("topscore.dat", std::string(300, 'p') + "\r\n" + std::string(1000, 'q'));
    auto sys = reporting_system();
    OpenFile& file = open_text_file(sys, "topscore.dat", FileMode::read);
    const auto position = [&] { return ::lseek(file.host.descriptor, 0, SEEK_CUR); };
    EXPECT_EQ(read_text_line(sys, file).size(), 300u);
    EXPECT_EQ(position(), 512);
    EXPECT_EQ(read_text_line(sys, file).size(), 1000u);
    EXPECT_EQ(position(), 1302);
    close_text_file(sys, file);
}

// ---- Writing -------------------------------------------------------------

TEST_F(TopScoreFile, SaveWritesTheWorkedExampleByteForByteAndLoadReadsItBack) {
    auto sys = reporting_system();
    save_top_score(sys, "Anna", 1240, 3);
    EXPECT_EQ(read_bytes("topscore.dat"), anna_bytes);
    RecordTexts state;
    load_top_score(sys, state);
    EXPECT_EQ(state.top_name, "\"Anna\"");
    EXPECT_EQ(state.top_name.size(), 6u);
    EXPECT_EQ(state.top_score_text, "1240");
    EXPECT_EQ(state.top_level_text, "3");
    EXPECT_EQ(entries(), std::set<std::string>{"topscore.dat"});
}

struct SaveCase {
    Text name;
    float score, level;
    std::string bytes;
};

TEST_F(TopScoreFile, SaveWritesTheNameUnchangedAndNumbersInFieldForm) {
    const SaveCase cases[] = {
        {"Jo\"e, \"X", 10, 1, "\"Jo\"e, \"X\"\r\n10\r\n1\r\n"},
        {"Neg", -100, 2, "\"Neg\"\r\n-100\r\n2\r\n"},
        {"Zero", 0, 1, "\"Zero\"\r\n0\r\n1\r\n"},
        {"Big", 12345678, 40, "\"Big\"\r\n1.234568E+07\r\n40\r\n"},
        {"Ten", 10000000, 3, "\"Ten\"\r\n1E+07\r\n3\r\n"},
        {"", 5, 1, "\"\"\r\n5\r\n1\r\n"},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto sys = reporting_system();
        save_top_score(sys, c.name, c.score, c.level);
        EXPECT_EQ(read_bytes("topscore.dat"), c.bytes);
        RecordTexts state;
        load_top_score(sys, state);
        EXPECT_EQ(state.top_name, "\"" + c.name + "\"");
    }
}

TEST_F(TopScoreFile, ALongNameIsWrittenAcrossSeveralBuffers) {
    const Text name(1500, 'n');
    auto sys = reporting_system();
    save_top_score(sys, name, 7, 1);
    EXPECT_EQ(read_bytes("topscore.dat"), "\"" + name + "\"\r\n7\r\n1\r\n");
}

TEST_F(TopScoreFile, SaveCreatesAMissingFileWithOrdinaryAttributesAndKeepsThoseOfAnExistingOne) {
    const mode_t previous_mask = ::umask(022);
    auto sys = reporting_system();
    save_top_score(sys, "New", 1, 1);
    struct stat status {};
    ASSERT_EQ(::stat("topscore.dat", &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);

    ::chmod("topscore.dat", 0600);
    save_top_score(sys, "Again", 2, 1);
    ASSERT_EQ(::stat("topscore.dat", &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ::umask(previous_mask);
}

TEST_F(TopScoreFile, SaveThroughALinkRewritesTheFileItNames) {
    write_bytes("record.dat", anna_bytes);
    fs::create_symlink("record.dat", "topscore.dat");
    auto sys = reporting_system();
    save_top_score(sys, "Bo", 2000, 4);
    EXPECT_TRUE(fs::is_symlink("topscore.dat"));
    EXPECT_EQ(read_bytes("record.dat"), "\"Bo\"\r\n2000\r\n4\r\n");
    EXPECT_EQ(entries(), (std::set<std::string>{"record.dat", "topscore.dat"}));
}

TEST_F(TopScoreFile, APauseRequestHoldsEachWrittenLineUntilThePauseEnds) {
    const std::function<void(System&, OpenFile&)> writes[] = {
        [](System& sys, OpenFile& file) { write_quoted_line(sys, file, "Bo"); },
        [](System& sys, OpenFile& file) { write_number_line(sys, file, 12); },
    };
    for (const auto& write : writes) {
        auto sys = reporting_system();
        OpenFile& file = open_text_file(sys, "topscore.dat", FileMode::write);
        sys->keys.pause_request = true;
        const machine::Counts resume = sys->machine.now() + machine::timer_hz;
        sys->machine.schedule(resume, [&](machine::Machine&) { sys->keys.paused = false; });
        write(sys, file);
        EXPECT_GE(sys->machine.now(), resume);
        EXPECT_FALSE(sys->keys.pause_request);
        close_text_file(sys, file);
    }
}

TEST_F(TopScoreFile, SaveTakesTheKeyRequestsBeforeItsLines) {
    auto sys = reporting_system();
    sys->keys.printer_echo_request = true;
    save_top_score(sys, "Bo", 12, 1);
    EXPECT_FALSE(sys->keys.printer_echo_request);
    EXPECT_TRUE(sys->console.printer_echo);
}

// Two games in one folder: each read the record at its round, B saved a
// better one meanwhile; A's end save reads the file again under its lock and
// writes only when it still beats what is on disk.
TEST_F(TopScoreFile, TheEndSaveOfTwoGamesInOneFolderKeepsTheBetterRecord) {
    const std::string old_record = "\"Old\"\r\n-500\r\n1\r\n";
    struct Case {
        const char* what;
        std::string before;           // the record both games read ("": none)
        std::optional<float> b_score;  // B's end save, first
        float a_score;
        std::string after;
    };
    const Case cases[] = {
        {"B's better record stands", old_record, -100, -320, "\"B\"\r\n-100\r\n2\r\n"},
        {"a tie keeps B's", old_record, -100, -100, "\"B\"\r\n-100\r\n2\r\n"},
        {"A beats B as well", old_record, -100, 40, "\"A\"\r\n40\r\n3\r\n"},
        {"no record before", "", 7, 5, "\"B\"\r\n7\r\n2\r\n"},
        {"a file without a score line is no record", "\"Old\"", std::nullopt, -320, "\"A\"\r\n-320\r\n3\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove("topscore.dat");
        if (!c.before.empty()) write_bytes("topscore.dat", c.before);
        auto a = reporting_system();
        auto b = reporting_system();
        if (c.b_score) {
            EXPECT_TRUE(save_better_top_score(b, "B", *c.b_score, 2));
        }
        const bool written = save_better_top_score(a, "A", c.a_score, 3);
        EXPECT_EQ(read_bytes("topscore.dat"), c.after);
        EXPECT_EQ(written, c.after.starts_with("\"A\""));
        EXPECT_FALSE(a->files.file.open);
        EXPECT_EQ(entries(), std::set<std::string>{"topscore.dat"});
    }
}

// ---- Opening fails ---------------------------------------------------------

TEST_F(TopScoreFile, LoadWithoutTheFileIsFileNotFound) {
    auto sys = reporting_system();
    RecordTexts state;
    const auto here = std::source_location::current();
    EXPECT_EQ(fatal_report(sys, [&] { load_top_score(sys, state, here); }), report("File not found", here));
}

TEST_F(TopScoreFile, AFolderInTheFilesPlaceIsAPathFileAccessErrorBothWays) {
    fs::create_directory("topscore.dat");
    {
        auto sys = reporting_system();
        RecordTexts state;
        const auto here = std::source_location::current();
        EXPECT_EQ(fatal_report(sys, [&] { load_top_score(sys, state, here); }), report("Path/File access error", here));
    }
    auto sys = reporting_system();
    const auto here = std::source_location::current();
    EXPECT_EQ(fatal_report(sys, [&] { save_top_score(sys, "X", 1, 1, here); }), report("Path/File access error", here));
    EXPECT_TRUE(fs::is_directory("topscore.dat"));
    EXPECT_EQ(entries(), std::set<std::string>{"topscore.dat"});
}

TEST_F(TopScoreFile, AMissingDirectoryPartIsPathNotFound) {
    write_bytes("plain", "not a folder");
    for (const FileMode mode : {FileMode::read, FileMode::write}) {
        for (const char* name : {"missing/topscore.dat", "plain/topscore.dat", "/nonexistent-karomix/topscore.dat"}) {
            SCOPED_TRACE(name);
            auto sys = reporting_system();
            const auto here = std::source_location::current();
            EXPECT_EQ(fatal_report(sys, [&] { open_text_file(sys, name, mode, here); }), report("Path not found", here));
        }
    }
    EXPECT_EQ(entries(), std::set<std::string>{"plain"});
}

TEST_F(TopScoreFile, ACurrentDirectoryThatWasRemovedIsPathNotFound) {
    fs::create_directory("gone");
    fs::current_path("gone");
    fs::remove(folder_ / "gone");
    {
        auto sys = reporting_system();
        RecordTexts state;
        const auto here = std::source_location::current();
        EXPECT_EQ(fatal_report(sys, [&] { load_top_score(sys, state, here); }), report("Path not found", here));
    }
    auto sys = reporting_system();
    const auto here = std::source_location::current();
    EXPECT_EQ(fatal_report(sys, [&] { save_top_score(sys, "X", 1, 1, here); }), report("Path not found", here));
}

TEST_F(TopScoreFile, AReadOnlyFileIsReadButNotSaved) {
    write_bytes("topscore.dat", anna_bytes);
    ASSERT_EQ(::chmod("topscore.dat", 0444), 0);
    auto sys = reporting_system();
    RecordTexts state;
    load_top_score(sys, state);
    EXPECT_EQ(state.top_score_text, "1240");
    // Also for the superuser, whom the host would let write.
    const auto here = std::source_location::current();
    EXPECT_EQ(fatal_report(sys, [&] { save_top_score(sys, "Bo", 9999, 9, here); }),
              report("Path/File access error", here));
    EXPECT_EQ(read_bytes("topscore.dat"), anna_bytes);
    EXPECT_EQ(entries(), std::set<std::string>{"topscore.dat"});
}

// The report names no file: one line on standard error says which file failed
// where, and the report stays the game's own.
TEST_F(TopScoreFile, AFailureNamesTheFileAndItsFolderOnStandardError) {
    const std::string folder = fs::current_path().string();
    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool save;
        const char* message;
        std::string line;
    };
    const Case cases[] = {
        {"missing", [] {}, false, "File not found", "karomix: topscore.dat: not found in " + folder + "\n"},
        {"read-only", [] { write_bytes("topscore.dat", anna_bytes); ::chmod("topscore.dat", 0444); }, true,
         "Path/File access error",
         "karomix: topscore.dat: cannot be written in " + folder + " (access denied); the new record is not saved\n"},
        {"short", [] { write_bytes("topscore.dat", "\"Anna\"\r\n"); }, false, "Input past end of file",
         "karomix: topscore.dat: cannot be read in " + folder + " (it ends too early)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove("topscore.dat");
        c.prepare();
        auto sys = reporting_system();
        sys->process.file_failure_descriptor = 2;  // as the host's start sets it
        RecordTexts state;
        const auto here = std::source_location::current();
        testing::internal::CaptureStderr();
        const std::string reported = fatal_report(sys, [&] {
            if (c.save) {
                save_top_score(sys, "Bo", 9999, 9, here);
            } else {
                load_top_score(sys, state, here);
            }
        });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(reported, report(c.message, here));
    }
}

TEST_F(TopScoreFile, AFileLockedByAnotherHolderIsPermissionDenied) {
    write_bytes("topscore.dat", anna_bytes);
    const int holder = ::open("topscore.dat", O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    {
        auto sys = reporting_system();
        RecordTexts state;
        const auto here = std::source_location::current();
        EXPECT_EQ(fatal_report(sys, [&] { load_top_score(sys, state, here); }), report("Permission denied", here));
    }
    auto sys = reporting_system();
    const auto here = std::source_location::current();
    EXPECT_EQ(fatal_report(sys, [&] { save_top_score(sys, "Bo", 9999, 9, here); }), report("Permission denied", here));
    ::close(holder);
    EXPECT_EQ(read_bytes("topscore.dat"), anna_bytes);
    EXPECT_EQ(entries(), std::set<std::string>{"topscore.dat"});
    // The system's own opens keep no one else out.
    auto other = reporting_system();
    RecordTexts state;
    load_top_score(other, state);
    const int after = ::open("topscore.dat", O_RDONLY);
    EXPECT_EQ(::flock(after, LOCK_EX | LOCK_NB), 0);
    ::close(after);
}

// Lowers a resource limit for the life of the object.
class Limit {
public:
    Limit(int resource, rlim_t soft) : resource_(resource) {
        ::getrlimit(resource_, &previous_);
        rlimit lowered = previous_;
        lowered.rlim_cur = soft;
        ::setrlimit(resource_, &lowered);
    }
    ~Limit() { ::setrlimit(resource_, &previous_); }
    Limit(const Limit&) = delete;
    Limit& operator=(const Limit&) = delete;

private:
    int resource_;
    rlimit previous_{};
};

// A file-size limit stands for a full disk: writes beyond it fail with EFBIG
// (with SIGXFSZ ignored, which would otherwise end the process).
class FullDisk {
public:
    explicit FullDisk(rlim_t bytes) : limit_(RLIMIT_FSIZE, bytes) {}
    ~FullDisk() { std::signal(SIGXFSZ, previous_); }

private:
    void (*previous_)(int) = std::signal(SIGXFSZ, SIG_IGN);
    Limit limit_;
};

// Handles are all taken: the lowest free descriptor is at the limit.
rlim_t no_free_handle() {
    const int lowest = ::dup(0);
    ::close(lowest);
    return static_cast<rlim_t>(lowest);
}

TEST_F(TopScoreFile, NoFreeHandleIsFileNotFoundForReadingAndTooManyFilesForWriting) {
    write_bytes("topscore.dat", anna_bytes);
    auto sys = reporting_system();
    RecordTexts state;
    std::string read_report, write_report;
    const auto read_here = std::source_location::current();
    const auto write_here = std::source_location::current();
    {
        Limit handles(RLIMIT_NOFILE, no_free_handle());
        EXPECT_THROW(load_top_score(sys, state, read_here), ProcessExit);
        read_report = sys->machine.dos.standard_output.bytes;
        auto writer = reporting_system();
        EXPECT_THROW(save_top_score(writer, "Bo", 9999, 9, write_here), ProcessExit);
        write_report = writer->machine.dos.standard_output.bytes;
    }
    EXPECT_EQ(read_report, report("File not found", read_here));
    EXPECT_EQ(write_report, report("Too many files", write_here));
    EXPECT_EQ(read_bytes("topscore.dat"), anna_bytes);
    EXPECT_EQ(entries(), std::set<std::string>{"topscore.dat"});
}

// ---- Writing fails: the old record stays whole -----------------------------

TEST_F(TopScoreFile, AFullDiskIsDiskFullAndLeavesTheOldRecord) {
    write_bytes("topscore.dat", anna_bytes);
    struct FullCase {
        const char* what;
        Text name;
        rlim_t room;
    };
    const FullCase cases[] = {
        {"nothing fits", "Bo", 0},
        {"part of the record fits", "Bo", 10},
        {"the first buffer fails before close", Text(1000, 'n'), 100},
        {"the second buffer fails", Text(1000, 'n'), 600},
    };
    for (const FullCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto sys = reporting_system();
        const auto here = std::source_location::current();
        std::string text;
        {
            FullDisk full(c.room);
            EXPECT_THROW(save_top_score(sys, c.name, 99999, 9, here), ProcessExit);
            text = sys->machine.dos.standard_output.bytes;
        }
        EXPECT_EQ(text, report("Disk full", here));
        EXPECT_EQ(read_bytes("topscore.dat"), anna_bytes);
        EXPECT_EQ(entries(), std::set<std::string>{"topscore.dat"});
        EXPECT_FALSE(sys->files.file.open);
    }
}

TEST_F(TopScoreFile, WritingHandsOverAt512PendingBytesAndAtClose) {
    write_bytes("topscore.dat", anna_bytes);
    // 400 bytes stay pending until close; 600 reach the disk at the 512th.
    for (const std::size_t length : {std::size_t{400}, std::size_t{600}}) {
        SCOPED_TRACE(length);
        auto sys = reporting_system();
        FullDisk full(100);
        OpenFile& file = open_text_file(sys, "topscore.dat", FileMode::write);
        const auto line_here = std::source_location::current();
        const auto close_here = std::source_location::current();
        if (length < 512) {
            write_quoted_line(sys, file, Text(length, 'n'), line_here);
            EXPECT_EQ(fatal_report(sys, [&] { close_text_file(sys, file, close_here); }), report("Disk full", close_here));
        } else {
            EXPECT_EQ(fatal_report(sys, [&] { write_quoted_line(sys, file, Text(length, 'n'), line_here); }),
                      report("Disk full", line_here));
        }
    }
    EXPECT_EQ(read_bytes("topscore.dat"), anna_bytes);
    EXPECT_EQ(entries(), std::set<std::string>{"topscore.dat"});
}

TEST_F(TopScoreFile, AProcessThatEndsInsideASaveLeavesTheOldRecord) {
    write_bytes("topscore.dat", anna_bytes);
    auto sys = reporting_system();
    OpenFile& file = open_text_file(sys, "topscore.dat", FileMode::write);
    write_quoted_line(sys, file, "Half");
    write_number_line(sys, file, 5000);
    EXPECT_NE(entries(), std::set<std::string>{"topscore.dat"});  // the new record is on its way
    EXPECT_THROW(fatal_error(sys, error::overflow), ProcessExit);
    EXPECT_FALSE(sys->files.file.open);
    EXPECT_EQ(read_bytes("topscore.dat"), anna_bytes);
    EXPECT_EQ(entries(), std::set<std::string>{"topscore.dat"});
}

TEST_F(TopScoreFile, AFailureToPutTheNewRecordInPlaceRemovesIt) {
    write_bytes("topscore.dat", anna_bytes);
    auto sys = reporting_system();
    OpenFile& file = open_text_file(sys, "topscore.dat", FileMode::write);
    write_quoted_line(sys, file, "Bo");
    write_number_line(sys, file, 1);
    write_number_line(sys, file, 1);
    // Something else puts a folder with content where the file was.
    fs::remove("topscore.dat");
    fs::create_directory("topscore.dat");
    write_bytes("topscore.dat/inside", anna_bytes);
    const auto here = std::source_location::current();
    EXPECT_EQ(fatal_report(sys, [&] { close_text_file(sys, file, here); }), report("Path/File access error", here));
    EXPECT_EQ(entries(), std::set<std::string>{"topscore.dat"});
    EXPECT_EQ(read_bytes("topscore.dat/inside"), anna_bytes);
}

// ---- Leftovers and other writers -------------------------------------------

// Closing the window or SIGTERM during a save: the save ends whole, then the
// request is seen.
TEST_F(TopScoreFile, AQuitRequestedDuringASaveIsSeenWhenTheSaveHasEnded) {
    const std::pair<const char*, std::function<void(System&)>> saves[] = {
        {"save", [](System& sys) { save_top_score(sys, "Bo", 9999, 9); }},
        {"better", [](System& sys) { EXPECT_TRUE(save_better_top_score(sys, "Bo", 9999, 9)); }},
    };
    for (const auto& [what, save] : saves) {
        SCOPED_TRACE(what);
        write_bytes("topscore.dat", anna_bytes);
        auto sys = reporting_system();
        bool quit_seen = false;
        sys->machine.on_quit = [&quit_seen](machine::Machine&) {
            quit_seen = true;
            throw ProcessExit{0};
        };
        sys->machine.request_quit();
        EXPECT_NO_THROW(save(sys));
        EXPECT_FALSE(quit_seen);
        EXPECT_EQ(read_bytes("topscore.dat").rfind("\"Bo\"\r\n", 0), 0u);
        EXPECT_THROW(sys->machine.spend(machine::Cost::call), ProcessExit);
        EXPECT_TRUE(quit_seen);
    }
}

TEST_F(TopScoreFile, ASaveRemovesTheTemporaryFilesOfAKilledSaveAndNothingElse) {
    write_bytes("topscore.dat", anna_bytes);
    // What a process killed inside its save leaves, and names that only look alike.
    write_bytes("topscore.dat.new.k1ll3d", "\"Ha");
    write_bytes("topscore.dat.new.0a9z00", "");
    const std::set<std::string> kept = {"topscore.dat.new.abc", "topscore.dat.new.ABCDEF", "topscore.dat.new.abcdefg",
                                        "other.dat.new.abcdef", "topscore.dat.old.abcdef"};
    for (const std::string& name : kept) write_bytes(name, "x");
    fs::create_directory("topscore.dat.new.folder");
    auto sys = reporting_system();
    save_top_score(sys, "Bo", 9999, 9);
    std::set<std::string> expected = kept;
    expected.insert({"topscore.dat", "topscore.dat.new.folder"});
    EXPECT_EQ(entries(), expected);
    EXPECT_EQ(read_bytes("topscore.dat"), "\"Bo\"\r\n9999\r\n9\r\n");
}

TEST_F(TopScoreFile, ASaveHoldsTheRecordsLockSoAnotherSavesFileIsNeverTaken) {
    write_bytes("topscore.dat", anna_bytes);
    auto saver = reporting_system();
    OpenFile& file = open_text_file(saver, "topscore.dat", FileMode::write);
    write_quoted_line(saver, file, "Bo");
    const std::set<std::string> during = entries();
    ASSERT_EQ(during.size(), 2u);  // the record and the save's temporary file
    const int other = ::open("topscore.dat", O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    {
        // A second game saving now is refused and leaves the first one's file.
        auto second = reporting_system();
        const auto here = std::source_location::current();
        EXPECT_EQ(fatal_report(second, [&] { save_top_score(second, "Cy", 5, 1, here); }),
                  report("Permission denied", here));
        EXPECT_EQ(entries(), during);
    }
    write_number_line(saver, file, 9999);
    write_number_line(saver, file, 9);
    close_text_file(saver, file);
    EXPECT_EQ(read_bytes("topscore.dat"), "\"Bo\"\r\n9999\r\n9\r\n");
    EXPECT_EQ(entries(), std::set<std::string>{"topscore.dat"});
    ::close(other);
    const int after = ::open("topscore.dat", O_RDONLY);
    EXPECT_EQ(::flock(after, LOCK_EX | LOCK_NB), 0);
    ::close(after);
}

// ---- No temporary file: the record is rewritten in place ---------------------

constexpr uid_t nobody = 65534;

// Runs `save` in a child process that, when the test runs as the superuser,
// is an ordinary other user (for whom folder permissions hold); gives what it
// reported, empty when the save succeeded.
std::string report_of_save_as_other_user(const std::function<void(System&)>& save) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(3);
        auto sys = reporting_system();
        std::string text;
        try {
            save(sys);
        } catch (const ProcessExit&) {
            text = sys->machine.dos.standard_output.bytes;
            if (text.empty()) text = "ended without a report";
        }
        [[maybe_unused]] const ssize_t written = ::write(pipe_ends[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = ::read(pipe_ends[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed";
    return text;
}

struct InPlaceCase {
    const char* what;
    mode_t folder_mode;
    std::optional<rlim_t> room;  // a full disk after this many bytes
    Text name;
    bool saved;  // otherwise: "Disk full" and the old record
};

void check_in_place(const std::string& folder, const InPlaceCase& c) {
    SCOPED_TRACE(c.what);
    const std::string record = folder + "/topscore.dat";
    {
        std::ofstream out(record, std::ios::binary | std::ios::trunc);
        out << anna_bytes;
    }
    ASSERT_EQ(::chmod(record.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    const auto here = std::source_location::current();
    const std::string text = report_of_save_as_other_user([&](System& sys) {
        std::optional<FullDisk> full;
        if (c.room) full.emplace(*c.room);
        save_top_score(sys, c.name, 99999, 9, here);
    });
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    std::ifstream in(record, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"topscore.dat"});
    if (c.saved) {
        EXPECT_EQ(text, "");
        EXPECT_EQ(bytes, "\"" + c.name + "\"\r\n99999\r\n9\r\n");
    } else {
        EXPECT_EQ(text, report("Disk full", here));
        EXPECT_EQ(bytes, anna_bytes);
    }
}

TEST_F(TopScoreFile, AFolderThatMayNotBeWrittenHasTheRecordRewrittenInPlace) {
    const InPlaceCase cases[] = {
        {"a shorter record", 0555, std::nullopt, "B", true},
        {"a longer record", 0555, std::nullopt, Text(600, 'n'), true},
        {"a full disk fails before a byte changes", 0555, 20, Text(600, 'n'), false},
    };
    for (const InPlaceCase& c : cases) check_in_place(folder_.string(), c);
}

TEST_F(TopScoreFile, AStickyFolderOfAnotherUserHasTheRecordRewrittenInPlace) {
    // The folder and the record must belong to someone other than the saver.
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to save as another user";
    check_in_place(folder_.string(), {"sticky, open to all", 01777, std::nullopt, "Bo", true});
}

TEST_F(TopScoreFile, ReadingAndWritingTheWrongWayIsBadFileMode) {
    write_bytes("topscore.dat", anna_bytes);
    auto sys = reporting_system();
    OpenFile& file = open_text_file(sys, "topscore.dat", FileMode::read);
    const auto here = std::source_location::current();
    EXPECT_EQ(fatal_report(sys, [&] { write_number_line(sys, file, 1, here); }), report("Bad file mode", here));
    EXPECT_FALSE(sys->files.file.open);
    EXPECT_EQ(read_bytes("topscore.dat"), anna_bytes);
}

TEST_F(TopScoreFile, TheShippedFileHoldsThreeLinesThatLoad) {
    fs::copy_file(fs::path(KAROMIX_SOURCE_DIR) / "data" / "topscore.dat", "topscore.dat");
    EXPECT_EQ(read_bytes("topscore.dat"), "\"Karo\"\r\n500\r\n2\r\n");
    auto sys = reporting_system();
    RecordTexts state;
    load_top_score(sys, state);
    EXPECT_EQ(state.top_name, "\"Karo\"");
    EXPECT_EQ(state.top_score_text, "500");
    EXPECT_EQ(state.top_level_text, "2");
}

}  // namespace
}  // namespace karomix
