#include "host/browser/page_replay.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/session/sha256.h"

namespace karomix::host {
namespace {

std::string corpus_replay(const std::string& name) {
    std::ifstream in(std::string(KAROMIX_SOURCE_DIR) + "/tests/replays/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The lines of `replay` with `from` replaced by `to` once, and the checksum line made again.
std::string edited(const std::string& replay, const std::string& from, const std::string& to) {
    std::string body = replay.substr(0, replay.rfind("checksum "));
    body.replace(body.find(from), from.size(), to);
    return body + "checksum " + sha256_hex(body) + "\n";
}

// The page's check gives the line `karomix --verify` gives, for a replay that
// verifies (alone and against the record it saved) and for ones that do not,
// the replay named as the page names it.
TEST(PageReplay, GivesTheLineOfTheCommandLine) {
    const std::string replay = corpus_replay("page-hard-mouse.replay");
    const std::string claim = "-4460 1 Pagey\n";
    ASSERT_NE(replay.find(claim), std::string::npos);
    PrivateFolder folder;
    const InFolder inside(folder.path());
    ASSERT_TRUE(inside.entered());
    write("kept.replay", replay);
    write("higher.replay", edited(replay, claim, "-4450 1 Pagey\n"));
    write("cut.replay", replay.substr(0, replay.size() / 2));
    write("saved.dat", "\"Pagey\"\r\n-4460\r\n1\r\n");
    write("older.dat", "\"Karo\"\r\n-99999\r\n2\r\n");
    const struct {
        const char* file;
        std::optional<std::string> record;
        int code;
        std::string line;  // its beginning
    } cases[] = {
        {"kept.replay", {}, 0, "verified: Pagey -4460 at level 1, 1 min 25 s of play, rules 1 (checked in "},
        {"kept.replay", "saved.dat", 0, "verified: Pagey -4460 at level 1, "},
        {"kept.replay", "older.dat", 1,
         "not verified: kept.replay: older.dat is not the record this replay's save writes"},
        {"higher.replay", {}, 1,
         "not verified: higher.replay: its game saves Pagey -4460 at level 1, not the claimed Pagey -4450 at level 1"},
        {"cut.replay", {}, 2, "cut.replay:"},
    };
    for (const auto& c : cases) {
        std::string line;
        EXPECT_EQ(verify_on_page(c.file, line, c.record), c.code) << c.file;
        EXPECT_EQ(line.substr(0, c.line.size()), c.line) << c.file;
        EXPECT_EQ(line.find('\n'), std::string::npos) << c.file;
    }
}

}  // namespace
}  // namespace karomix::host
