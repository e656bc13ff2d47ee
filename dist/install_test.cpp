// The game as `cmake --install` and the Debian package lay it out: the launcher
// run from an installed tree under a temporary HOME, the files in their places,
// the desktop validators and lintian. A check whose tool is missing is skipped,
// saying which package holds it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path binary_dir = KAROMIX_BINARY_DIR;
const fs::path source_dir = KAROMIX_SOURCE_DIR;

std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct Outcome {
    int exit_code = -1;
    std::string output;  // standard output
    std::string error;   // standard error
};

// Runs a shell command line with its output caught in files of `folder`.
Outcome shell(const std::string& command, const fs::path& folder) {
    const fs::path out = folder / "run.out", err = folder / "run.err";
    const int status = std::system((command + " </dev/null >" + quoted(out) + " 2>" + quoted(err)).c_str());
    Outcome result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = read_file(out);
    result.error = read_file(err);
    fs::remove(out);
    fs::remove(err);
    return result;
}

bool have_program(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

fs::path made_temp_folder() {
    std::string pattern = (fs::temp_directory_path() / "karomix_install_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& start) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(start, 0) == 0) lines.push_back(line);
    }
    return lines;
}

std::set<std::string> entries_of(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class Installed : public ::testing::Test {
protected:
    void SetUp() override { folder_ = made_temp_folder(); }
    void TearDown() override { fs::remove_all(folder_); }

    void install(const fs::path& prefix, const std::string& destdir = {}) {
        const std::string staging = destdir.empty() ? "" : "DESTDIR=" + quoted(destdir) + " ";
        const Outcome installed = shell(staging + "cmake --install " + quoted(binary_dir.string()) + " --prefix " +
                                      quoted(prefix.string()),
                                  folder_);
        ASSERT_EQ(installed.exit_code, 0) << installed.error;
    }

    // The launcher installed under `prefix`, started from the temporary folder
    // (not the data folder) with only `environment` set, headless with `script`.
    Outcome play(const fs::path& prefix, const std::string& environment, const std::string& script) {
        return start(prefix / "bin" / "karomix", environment, script);
    }
    Outcome start(const fs::path& launcher, const std::string& environment, const std::string& script) {
        write_file(folder_ / "script.txt", script);
        fs::remove_all(folder_ / "capture");
        // Standard output is the null device, which the game takes for the console.
        return shell("{ cd " + quoted(folder_.string()) + " && env -i PATH=/usr/bin:/bin KAROMIX_VIDEO=headless " +
                         "KAROMIX_SCRIPT=" + quoted((folder_ / "script.txt").string()) + " KAROMIX_CAPTURE=" +
                         quoted((folder_ / "capture").string()) + " " + environment + " " +
                         quoted(launcher.string()) + " >/dev/null; }",
                     folder_);
    }

    std::string home_is(const fs::path& home) const { return "HOME=" + quoted(home.string()); }

    fs::path folder_;
};

constexpr const char* intro_script = "1 shot intro\n+0.1 quit\n";

// A round to its end, no next level, no new game: the record is saved.
constexpr const char* round_script =
    "4.5 type anna\\n\n"
    "+3 button left down\n+0.3 button left up\n"
    "+0.5 mouse 320 380\n"
    "100 down n\n+0.5 up n\n"
    "+1 shot again\n+0.5 press n\n+10 quit\n";

TEST_F(Installed, TheLauncherSeedsTheDataFolderOnceAndTheRecordOutlivesAReinstall) {
    const fs::path prefix = folder_ / "prefix", home = folder_ / "home";
    install(prefix);
    const fs::path shipped = prefix / "share" / "karomix" / "topscore.dat";
    ASSERT_EQ(read_file(shipped), read_file(source_dir / "data" / "topscore.dat"));
    // A shipped record that any round beats.
    const std::string low_record = "\"Karo\"\r\n-99999\r\n2\r\n";
    write_file(shipped, low_record);

    const fs::path data = home / ".local" / "share" / "karomix";
    Outcome first = play(prefix, home_is(home), intro_script);
    ASSERT_EQ(first.exit_code, 0) << first.error;
    EXPECT_EQ(entries_of(data), std::set<std::string>{"topscore.dat"}) << "nothing but the record is copied";
    EXPECT_EQ(read_file(data / "topscore.dat"), low_record);
    EXPECT_NE(read_file(folder_ / "capture" / "intro.txt").find("K A R O M I X"), std::string::npos)
        << "the intro is found in the installed tree";

    const Outcome round = play(prefix, home_is(home), round_script);
    ASSERT_EQ(round.exit_code, 0) << round.error;
    const std::string record = read_file(data / "topscore.dat");
    EXPECT_EQ(record.rfind("\"Anna\"\r\n", 0), 0u) << record;

    install(prefix);
    EXPECT_EQ(read_file(shipped), read_file(source_dir / "data" / "topscore.dat"));
    const Outcome again = play(prefix, home_is(home), intro_script);
    ASSERT_EQ(again.exit_code, 0) << again.error;
    EXPECT_EQ(read_file(data / "topscore.dat"), record) << "the player's record is never seeded over";

    // XDG_DATA_HOME names the data folder's parent; a relative one is ignored.
    const fs::path xdg = folder_ / "xdg";
    EXPECT_EQ(play(prefix, home_is(home) + " XDG_DATA_HOME=" + quoted(xdg.string()), intro_script).exit_code, 0);
    EXPECT_EQ(read_file(xdg / "karomix" / "topscore.dat"), read_file(shipped));
    EXPECT_EQ(play(prefix, home_is(home) + " XDG_DATA_HOME=relative", intro_script).exit_code, 0);
    EXPECT_FALSE(fs::exists(folder_ / "relative"));
}

// `make play` starts the clone's launcher: the game and the intro from the build
// folder, the shipped record from data/.
TEST_F(Installed, TheClonesLauncherPlaysFromTheBuildFolderInTheSameDataFolder) {
    const fs::path home = folder_ / "home";
    const Outcome result = start(binary_dir / "karomix-launcher", home_is(home), intro_script);
    ASSERT_EQ(result.exit_code, 0) << result.error;
    const fs::path data = home / ".local" / "share" / "karomix";
    EXPECT_EQ(entries_of(data), std::set<std::string>{"topscore.dat"});
    EXPECT_EQ(read_file(data / "topscore.dat"), read_file(source_dir / "data" / "topscore.dat"));
    EXPECT_NE(read_file(folder_ / "capture" / "intro.txt").find("K A R O M I X"), std::string::npos);
}

TEST_F(Installed, AFolderThatCannotBeMadeOrSeededEndsWithOneLine) {
    const fs::path prefix = folder_ / "prefix";
    install(prefix);
    const fs::path plain_file = folder_ / "plain";
    write_file(plain_file, "");
    struct Case {
        std::string environment;
        int exit_code;
        std::string error;
    };
    const Case cases[] = {
        {"XDG_DATA_HOME=" + quoted(plain_file.string()), 4,
         "karomix: cannot create the data folder " + plain_file.string() + "/karomix (Not a directory)\n"},
        {home_is(plain_file), 4,
         "karomix: cannot create the data folder " + plain_file.string() + "/.local/share/karomix (Not a directory)\n"},
        {"", 4, "karomix: cannot find the data folder: neither XDG_DATA_HOME nor HOME is set\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment);
        const Outcome result = play(prefix, c.environment, intro_script);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.error, c.error);
    }

    // The installed game reads the settings file of the config folder.
    const fs::path home = folder_ / "home";
    fs::create_directories(home / ".config" / "karomix");
    const fs::path conf = home / ".config" / "karomix" / "karomix.conf";
    write_file(conf, "# too loud\nvolume = 500\n");
    Outcome result = play(prefix, home_is(home), intro_script);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.error,
              "karomix: " + conf.string() + ":2: volume = 500: accepted values: a whole number from 0 to 100\n");

    const fs::path fresh_home = folder_ / "fresh";
    const fs::path shipped = prefix / "share" / "karomix" / "topscore.dat";
    fs::remove(shipped);
    result = play(prefix, home_is(fresh_home), intro_script);
    EXPECT_EQ(result.exit_code, 4);
    EXPECT_EQ(result.error, "karomix: cannot seed the data folder " + (fresh_home / ".local/share/karomix").string() +
                                " with " + shipped.string() + " (No such file or directory)\n");
    EXPECT_TRUE(entries_of(fresh_home / ".local" / "share" / "karomix").empty()) << "no half record is left";
}

// The game and the installed launcher answer --help and --version alike, the
// launcher without making the data folder, and refuse any other argument
// with the usage line and exit code 2.
TEST_F(Installed, TheGameAndTheLauncherTakeTheSameCommandLine) {
    const fs::path prefix = folder_ / "prefix";
    install(prefix);
    const fs::path home = folder_ / "home";
    const std::string usage = "usage: karomix [--help | --version | --verify FILE [RECORD] | --watch FILE]\n";
    for (const fs::path& program : {binary_dir / "karomix", prefix / "bin" / "karomix"}) {
        SCOPED_TRACE(program.string());
        const auto run = [&](const std::string& arguments) {
            return shell("env -i PATH=/usr/bin:/bin " + home_is(home) + " " + quoted(program.string()) + " " +
                             arguments,
                         folder_);
        };
        Outcome result = run("--help");
        EXPECT_EQ(result.exit_code, 0) << result.error;
        EXPECT_EQ(result.output.rfind(usage, 0), 0u) << result.output;
        EXPECT_EQ(result.error, "");
        result = run("--version");
        EXPECT_EQ(result.exit_code, 0) << result.error;
        EXPECT_EQ(result.output, "karomix 1.61m\n");
        for (const char* refused : {"--bogus", "--help extra", "--version 2", "play", "--verify", "--watch", "--verify a b c",
                                     "--watch a b"}) {
            SCOPED_TRACE(refused);
            result = run(refused);
            EXPECT_EQ(result.exit_code, 2);
            EXPECT_EQ(result.output, "");
            EXPECT_EQ(lines_starting(result.error, "karomix: ").size(), 1u) << result.error;
            EXPECT_TRUE(result.error.ends_with(usage)) << result.error;
        }
        EXPECT_FALSE(fs::exists(home)) << "no data folder is made for a command-line form";
    }
}

// `make play` builds the game, its interpreter and the intro, then starts the
// clone's launcher: no test or benchmark is built before the game plays.
TEST_F(Installed, MakePlayBuildsOnlyWhatPlays) {
    if (!have_program("make")) GTEST_SKIP() << "skipped: make (Debian package make) is not installed";
    const Outcome planned = shell("make -n -C " + quoted(source_dir.string()) + " play BUILD=" +
                                      quoted(binary_dir.string()) + " JOBS=1",
                                  folder_);
    ASSERT_EQ(planned.exit_code, 0) << planned.error;
    const std::vector<std::string> builds = lines_starting(planned.output, "cmake --build ");
    ASSERT_EQ(builds.size(), 1u) << planned.output;
    EXPECT_TRUE(builds[0].ends_with(" --target karomix karomix-command opening")) << builds[0];
    EXPECT_NE(planned.output.find(binary_dir.string() + "/karomix-launcher"), std::string::npos) << planned.output;
}

TEST_F(Installed, AStagedInstallPutsEveryFileUnderDestdir) {
    const fs::path stage = folder_ / "stage";
    install("/usr", stage.string());
    const fs::path usr = stage / "usr";
    std::vector<std::string> expected = {
        "bin/karomix", "lib/karomix/karomix", "lib/karomix/karomix-command", "lib/karomix/opening.com",
        "share/karomix/topscore.dat", "share/man/man6/karomix.6.gz", "share/icons/hicolor/scalable/apps/karomix.svg",
        "share/doc/karomix/README.md", "share/doc/karomix/LICENSE", "share/doc/karomix/LICENSE.font",
        "share/doc/karomix/copyright", "share/doc/karomix/changelog.gz"};
    for (const std::string& file : expected) EXPECT_TRUE(fs::is_regular_file(usr / file)) << file;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 192, 256, 512}) {
        const std::string pixels = std::to_string(size) + "x" + std::to_string(size);
        const std::string png = read_file(usr / "share/icons/hicolor" / pixels / "apps/karomix.png");
        ASSERT_GE(png.size(), 24u) << pixels;
        // The width and the height stand big-endian at bytes 16 and 20 of a PNG.
        const auto number_at = [&png](std::size_t at) {
            std::uint32_t value = 0;
            for (std::size_t i = at; i < at + 4; ++i) value = value << 8 | static_cast<unsigned char>(png[i]);
            return static_cast<int>(value);
        };
        EXPECT_EQ(number_at(16), size) << pixels;
        EXPECT_EQ(number_at(20), size) << pixels;
    }
    for (const char* folder : {"share/applications", "share/metainfo"}) {
        EXPECT_EQ(entries_of(usr / folder).size(), 1u) << folder;
    }
    // The desktop entry names the launcher where it will be, not where it was staged.
    for (const auto& entry : fs::directory_iterator(usr / "share" / "applications")) {
        EXPECT_EQ(lines_starting(read_file(entry.path()), "Exec="),
                  std::vector<std::string>{R"(Exec="/usr/bin/karomix")"});
    }
    // The staged tree runs where it is: the launcher finds the game from its own place.
    const Outcome result = play(usr, home_is(folder_ / "home"), intro_script);
    EXPECT_EQ(result.exit_code, 0) << result.error;
}

// The manual page names the folders the game is installed in under the prefix
// given, as `sudo make install` (/usr/local) and the package (/usr) lay them out.
TEST_F(Installed, TheManualPageNamesTheFoldersUnderThePrefix) {
    const fs::path prefix = folder_ / "prefix";
    install(prefix);
    const Outcome page = shell("gzip -dc " + quoted((prefix / "share/man/man6/karomix.6.gz").string()), folder_);
    ASSERT_EQ(page.exit_code, 0) << page.error;
    for (const char* place : {"/lib/karomix/", "/share/karomix/topscore.dat", "/share/doc/karomix/"}) {
        EXPECT_NE(page.output.find(prefix.string() + place), std::string::npos) << place;
    }
    EXPECT_EQ(page.output.find('@'), std::string::npos) << "a placeholder is left in the page";
    EXPECT_NE(page.output.find(".TH KAROMIX 6 \"2026-"), std::string::npos) << "the date is filled in";
}

TEST_F(Installed, DesktopEntryAndMetainfoPassTheValidatorsCleanly) {
    const bool desktop_tool = have_program("desktop-file-validate"), appstream_tool = have_program("appstreamcli");
    if (!desktop_tool || !appstream_tool) {
        GTEST_SKIP() << "skipped: desktop entry and metainfo checks, "
                     << (desktop_tool ? "appstreamcli (Debian package appstream)"
                                      : "desktop-file-validate (Debian package desktop-file-utils)")
                     << " is not installed";
    }
    const fs::path prefix = folder_ / "prefix";
    install(prefix);
    for (const auto& entry : fs::directory_iterator(prefix / "share" / "applications")) {
        const Outcome checked = shell("desktop-file-validate " + quoted(entry.path().string()), folder_);
        EXPECT_EQ(checked.exit_code, 0);
        EXPECT_EQ(checked.output + checked.error, "") << entry.path();
    }
    for (const auto& entry : fs::directory_iterator(prefix / "share" / "metainfo")) {
        const Outcome checked = shell("appstreamcli validate --no-net --no-color " + quoted(entry.path().string()), folder_);
        EXPECT_EQ(checked.exit_code, 0) << checked.output;
        for (const char* severity : {"E:", "W:"}) {
            EXPECT_EQ(lines_starting(checked.output, severity), std::vector<std::string>{}) << checked.output;
        }
    }
}

// One package, built once for the checks below.
class DebianPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!have_program("dpkg-shlibdeps") || !have_program("dpkg-deb")) {
            missing_ = "dpkg-shlibdeps (Debian package dpkg-dev)";
            return;
        }
        folder_ = made_temp_folder();
        const Outcome built = shell("cpack --config " + quoted((binary_dir / "CPackConfig.cmake").string()) + " -G DEB -B " +
                                  quoted(folder_.string()),
                              folder_);
        build_log_ = built.output + built.error;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            if (entry.path().extension() == ".deb") package_ = entry.path();
        }
    }
    static void TearDownTestSuite() {
        if (!folder_.empty()) fs::remove_all(folder_);
    }
    void SetUp() override {
        if (!missing_.empty()) GTEST_SKIP() << "skipped: Debian package checks, " << missing_ << " is not installed";
        ASSERT_FALSE(package_.empty()) << build_log_;
    }
    std::string field(const std::string& name) {
        std::string value = shell("dpkg-deb -f " + quoted(package_.string()) + " " + name, folder_).output;
        return value.erase(value.find_last_not_of('\n') + 1);
    }

    static inline fs::path folder_, package_;
    static inline std::string missing_, build_log_;
};

TEST_F(DebianPackage, DependsComeFromTheSharedLibrariesAndTheFilesAreInDebiansPlaces) {
    EXPECT_EQ(package_.filename().string().rfind("karomix_1.61m_", 0), 0u) << package_;
    EXPECT_EQ(field("Section"), "games");
    const std::string depends = field("Depends");
    for (const char* library : {"libc6 (>=", "libsdl2-2.0-0 (>=", "libstdc++6 (>="}) {
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
    }
    // The captures' PNGs come from the game's own encoder.
    EXPECT_EQ(depends.find("libpng"), std::string::npos) << depends;

    const fs::path tree = folder_ / "tree";
    ASSERT_EQ(shell("dpkg-deb -x " + quoted(package_.string()) + " " + quoted(tree.string()), folder_).exit_code, 0);
    EXPECT_TRUE(fs::is_regular_file(tree / "usr/games/karomix")) << "Debian keeps the programs of games there";
    EXPECT_FALSE(fs::exists(tree / "usr/bin"));
    for (const auto& entry : fs::directory_iterator(tree / "usr/share/applications")) {
        EXPECT_NE(read_file(entry.path()).find("\nExec=\"/usr/games/karomix\"\n"), std::string::npos) << entry.path();
    }
    for (const char* compressed : {"usr/share/man/man6/karomix.6.gz", "usr/share/doc/karomix/changelog.gz"}) {
        EXPECT_EQ(shell("gzip -t " + quoted((tree / compressed).string()), folder_).exit_code, 0) << compressed;
    }
    EXPECT_NE(read_file(tree / "usr/share/doc/karomix/copyright").find("License: OFL-1.1"), std::string::npos);
    for (const char* program : {"karomix", "karomix-command", "opening.com"}) {
        const Outcome sections = shell("readelf -S -W " + quoted((tree / "usr/lib/karomix" / program).string()), folder_);
        ASSERT_EQ(sections.exit_code, 0) << sections.error;
        EXPECT_EQ(sections.output.find(".symtab"), std::string::npos) << program << " is not stripped";
        EXPECT_EQ(sections.output.find(".debug_"), std::string::npos) << program << " keeps debug information";
    }
}

TEST_F(DebianPackage, LintianFindsNoErrors) {
    if (!have_program("lintian")) GTEST_SKIP() << "skipped: lintian (Debian package lintian) is not installed";
    const Outcome checked = shell("lintian " + quoted(package_.string()), folder_);
    EXPECT_EQ(lines_starting(checked.output, "E:"), std::vector<std::string>{}) << checked.output;
    // Warnings are reported, not failed on: the next lintian may add some.
    for (const std::string& line : lines_starting(checked.output, "W:")) std::cout << "lintian " << line << '\n';
}

}  // namespace
