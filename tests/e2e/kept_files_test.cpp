// Nothing already saved is lost: copies hung up together each keep their
// session, a key file read only in part or not built whole is never replaced,
// and only a copy with something to save asks before it overwrites.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "command_helpers.h"
#include "harness.h"

namespace vux::e2e {
namespace {

namespace fs = std::filesystem;

const std::string original =
    "[widen]         = \"\\033w\" = \"Esc w\"\n"
    "[term-init]     = \"\" = \"\"\n"
    "[term-done]     = \"\" = \"\"\n";
const std::string other = "[extend]        = \"\\033x\" = \"Esc x\"\n";
constexpr std::string_view question = "Overwrite";

// Space at every pause until the program ends.
void go_past_pauses(Session& s) {
    const auto paused = [&] { return s.screen_dump().find("Press [SPACE]") != std::string::npos; };
    while (s.wait_for([&] { return paused() || !s.running(); }) && s.running()) {
        s.press("Space");
        s.wait_for([&] { return !paused() || !s.running(); });
    }
    ASSERT_FALSE(s.running()) << s.screen_dump();
}

std::string kept_notice(const fs::path& file) {
    return "*** The session ended by a hang-up left its definitions in " + file.string() +
           "; rename it to vux.key to use them.\n";
}

// Two copies on one home, hung up at once beside a kept session nobody has
// seen: every session is on disk, and the next start names all three.
TEST(KeptFiles, CopiesHungUpTogetherEachKeepTheirSession) {
    Session a;
    Options shared;
    shared.environment = {{"HOME", a.home().string()}};
    Session b(shared);
    a.write_file("vux/vux.key", original);
    a.write_file("vux/vux.key.save", "an earlier session nobody has seen\n");
    a.write_file("vux/.vux.key.save.seen", "");
    ASSERT_TRUE(start_at_first_prompt(a)) << a.failure() << a.screen_dump();
    ASSERT_TRUE(start_at_first_prompt(b)) << b.failure() << b.screen_dump();
    fs::remove(a.home() / "vux/.vux.key.save.seen");  // a third copy's hang-up, not yet named
    define(a, "next", "F11");
    define(b, "last", "F12");
    a.send_signal(SIGHUP);
    b.send_signal(SIGHUP);
    ASSERT_TRUE(a.wait_for_exit());
    ASSERT_TRUE(b.wait_for_exit());
    EXPECT_EQ(a.read_file("vux/vux.key"), original);
    EXPECT_EQ(a.read_file("vux/vux.key.save"), "an earlier session nobody has seen\n");
    const std::string both = a.read_file("vux/vux.key.save.2").value_or("") + a.read_file("vux/vux.key.save.3").value_or("");
    EXPECT_NE(both.find("[next]          = \"\\377\\205\" = \"F11\""), std::string::npos) << both;
    EXPECT_NE(both.find("[last]          = \"\\377\\206\" = \"F12\""), std::string::npos) << both;

    Session next(shared);
    ASSERT_TRUE(next.start()) << next.failure();
    ASSERT_TRUE(next.wait_for_text("Press [SPACE] to continue")) << next.screen_dump();
    const fs::path at = a.home() / "vux";
    EXPECT_EQ(next.stderr_text(), kept_notice(at / "vux.key.save") + kept_notice(at / "vux.key.save.2") +
                                      kept_notice(at / "vux.key.save.3"));
    next.press("Space");
    ASSERT_TRUE(next.wait_for_text(first_prompt)) << next.screen_dump();
    command(next, "-quit");
    ASSERT_TRUE(next.wait_for_exit());
    for (const char* seen : {".vux.key.save.seen", ".vux.key.save.2.seen", ".vux.key.save.3.seen"})
        EXPECT_TRUE(fs::exists(at / seen)) << seen;
}

// A key file whose reading fails part-way is no end of the file: the check
// fails, the screen names it, and "quit" keeps the session beside it.
TEST(KeptFiles, ReadErrorPartWayKeepsTheFile) {
    Options o;
    o.environment = {{"LD_PRELOAD", VUX_FILE_FAULTS}, {"FILE_FAULT", "read-error"}};
    Session check(o);
    check.write_file("vux/vux.key", original);
    check.options.argv = {program_path(), "--check"};
    ASSERT_TRUE(check.start()) << check.failure();
    ASSERT_TRUE(check.wait_for_exit());
    EXPECT_EQ(check.exit_status(), 2);
    const std::string reason = "*** Cannot read " + (check.home() / "vux/vux.key").string() + ": Input/output error\n";
    EXPECT_EQ(check.stderr_text(), reason);

    Session s(o);
    s.write_file("vux/vux.key", original);
    ASSERT_TRUE(s.start()) << s.failure();
    ASSERT_TRUE(s.wait_for_text("Press [SPACE] to continue")) << s.screen_dump();
    EXPECT_TRUE(s.wait_for_text("Input/output error")) << s.screen_dump();
    s.press("Space");
    ASSERT_TRUE(s.wait_for_text(first_prompt)) << s.screen_dump();
    define(s, "widen", "F11");
    s.type("quit\r");
    ASSERT_TRUE(s.wait_for_text("is left as it was, since it could not")) << s.screen_dump();
    go_past_pauses(s);
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_EQ(s.read_file("vux/vux.key"), original);
    EXPECT_NE(s.read_file("vux/vux.key.save").value_or("").find("\"F11\""), std::string::npos);
}

// The text "quit" saves cannot be made whole: the old file stays byte for byte,
// and the user is told.
TEST(KeptFiles, TextThatCannotBeMadeLeavesTheFile) {
    Options o;
    o.environment = {{"LD_PRELOAD", VUX_FILE_FAULTS}, {"FILE_FAULT", "no-text-memory"}};
    Session s(o);
    s.write_file("vux/vux.key", original);
    ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
    s.type("quit\r");
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_status(), 1);
    EXPECT_NE(s.stderr_text().find("*** Could not save the key definitions: Cannot allocate memory"),
              std::string::npos)
        << s.stderr_text();
    EXPECT_NE(s.screen_dump().find("Could not make the text of the key definitions"), std::string::npos)
        << s.screen_dump();
    EXPECT_EQ(s.read_file("vux/vux.key"), original);
}

// Whether "quit" asks before it replaces the key file, by what this session
// changed and what became of the file meanwhile.
TEST(KeptFiles, QuitAsksOnlyWhenSomethingWouldBeLost) {
    enum class File { untouched, same_bytes, other_bytes };
    struct Case {
        bool session_changed;
        File file;
        bool asked;
        bool replaced;  // the file holds this session's text afterwards
    };
    const Case cases[] = {
        {false, File::untouched, false, true},   {false, File::same_bytes, false, true},
        {false, File::other_bytes, false, false}, {true, File::untouched, false, true},
        {true, File::same_bytes, false, true},    {true, File::other_bytes, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.session_changed) + "/" + std::to_string(int(c.file)));
        Session s;
        s.write_file("vux/vux.key", original);
        ASSERT_TRUE(start_at_first_prompt(s)) << s.failure() << s.screen_dump();
        if (c.session_changed) define(s, "widen", "F11");
        const fs::path key = s.home() / "vux/vux.key";
        if (c.file == File::same_bytes) s.write_file("vux/vux.key", original);
        if (c.file == File::other_bytes) s.write_file("vux/vux.key", other);
        if (c.file != File::untouched)
            fs::last_write_time(key, fs::last_write_time(key) + std::chrono::seconds(2));
        s.type("quit\r");
        const auto shown = [&](std::string_view text) { return s.screen_dump().find(text) != std::string::npos; };
        ASSERT_TRUE(s.wait_for([&] { return shown(question) || shown("Press [SPACE]") || !s.running(); }));
        const bool asked = shown(question);
        EXPECT_EQ(asked, c.asked) << s.screen_dump();
        if (asked) s.type("n\r");
        go_past_pauses(s);
        const std::string now = s.read_file("vux/vux.key").value_or("");
        const bool has_session = now.find(c.session_changed ? "\"F11\"" : "Esc w") != std::string::npos;
        EXPECT_EQ(has_session, c.replaced) << now;
        if (!c.replaced) {
            EXPECT_EQ(now, other);
        }
    }
}

}  // namespace
}  // namespace vux::e2e
