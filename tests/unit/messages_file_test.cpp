// Numbered messages from the messages file: lines, escapes, one reading of the
// file, the fallback and its notice, and texts used as formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files/files.h"
#include "messages/messages.h"
#include "messages/testing.h"
#include "support/scratch.h"

namespace vux {
namespace {

using test::CapturedStderr;
using test::ScratchDir;

constexpr const char* notice = "*** Cannot find or read messages file; using numbers\n";

class MessagesFile : public ::testing::Test {
  protected:
    ScratchDir dir;

    void SetUp() override { reset_messages_file(); }
    void TearDown() override {
        reset_messages_file();
        file_locations = FileLocations{};
    }
    void use_file(const std::string& text) {
        file_locations.messages_path = dir.write("vux.msg", text);
        reset_messages_file();
    }
    std::string text(int16_t number) { return message_text(number); }
};

std::string fallback(int number) { return " (message " + std::to_string(number) + ") "; }

TEST_F(MessagesFile, MissingOrUnreadableFileGivesOneNoticeAndTheFallbacks) {
    const std::string paths[] = {"", dir.at("absent.msg"), dir.make_dir("a-directory.msg")};
    for (const std::string& path : paths) {
        reset_messages_file();
        file_locations.messages_path = path;
        CapturedStderr err;
        EXPECT_EQ(text(6505), fallback(6505)) << path;
        EXPECT_EQ(text(6505), fallback(6505)) << path;
        EXPECT_EQ(text(6516), fallback(6516)) << path;
        EXPECT_EQ(text(1), fallback(1)) << path;
        EXPECT_EQ(err.text(), notice) << path;
        EXPECT_EQ(messages_file_stats().notices, 1);
    }
}

TEST_F(MessagesFile, NonPositiveNumberDoesNotTryTheFile) {
    CapturedStderr err;
    EXPECT_EQ(text(0), fallback(0));
    EXPECT_EQ(text(-3), fallback(-3));
    EXPECT_EQ(err.text(), "");
}

TEST_F(MessagesFile, LinesAndEscapes) {
    struct Case {
        const char* title;
        std::string file;
        std::string expected;  // text of 6505
    };
    const Case cases[] = {
        {"number, tab, text", "6505\tBad line\n", "Bad line"},
        {"blanks before the number", "   6505\tBad line\n", "Bad line"},
        {"a sign", "+6505\tBad line\n", "Bad line"},
        {"no tab", "6505 Bad line\n", fallback(6505)},
        {"text after the first tab", "6505\tone\ttwo\n", "one\ttwo"},
        {"empty text", "6505\t\n", ""},
        {"CR LF", "6504\tx\r\n6505\tBad line\r\n6506\ty\r\n", "Bad line"},
        {"CR not before LF", "6505\ta\rb\n", "a\rb"},
        {"escapes", "6505\t\\b\\n\\r\\t\n", "\b\n\r\t"},
        {"other escape keeps both", "6505\t\\x\\\\\\%d\n", "\\x\\\\\\%d"},
        {"backslash before the line end", "6505\tabc\\\n", "abc"},
        {"backslash before CR LF", "6505\tabc\\\r\n", "abc"},
        {"comments and negatives skipped", "# 6505\tno\n-6505\tno\n\n6505\tyes\n", "yes"},
        {"out of order", "6510\tten\n6505\tfive\n", fallback(6505)},
        {"greater number first stops", "6506\tsix\n6505\tfive\n", fallback(6505)},
        {"last line without line end", "6504\tx\n6505\tBad line", fallback(6505)},
        {"backslash at the end of the file", "6505\tBad\\", fallback(6505)},
        {"not in the file", "6504\tx\n6506\ty\n", fallback(6505)},
        {"empty file", "", fallback(6505)},
        {"NUL bytes", std::string("6504\t\0\0\n6505\tok\0gone\n", 21), "ok"},
    };
    for (const Case& c : cases) {
        use_file(c.file);
        CapturedStderr err;
        EXPECT_EQ(text(6505), c.expected) << c.title;
        EXPECT_EQ(err.text(), "") << c.title;
    }
}

// A text holds at most 298 bytes; the byte after them is dropped and the rest
// of the physical line is read as a line of its own.
TEST_F(MessagesFile, LongLinesAreCutAt298Bytes) {
    const std::string head = "6505\t";
    const std::string cut_text(298 - head.size(), 'a');
    use_file(head + cut_text + "X" + "6507\ttail\n" + "6508\tnext\n");
    EXPECT_EQ(text(6505), cut_text);
    EXPECT_EQ(text(6507), "tail");
    EXPECT_EQ(text(6508), "next");

    // An escape pair begun at 297 bytes is stored whole.
    const std::string almost(297 - head.size(), 'b');
    use_file(head + almost + "\\x" + "c\n" + "6506\tnext\n");
    EXPECT_EQ(text(6505), almost + "\\x");
    EXPECT_EQ(text(6506), "next");

    use_file(head + std::string(100000, 'z') + "\n6506\tafter a very long line\n");
    EXPECT_EQ(text(6505).size(), 298 - head.size());
    EXPECT_EQ(text(6506), "after a very long line");
}

std::string generated_text(int n) { return "text of message " + std::to_string(n) + " ....."; }

// Messages 1000 to 2999 after a comment.
std::string generated_file() {
    std::string file = "# generated\n";
    for (int n = 1000; n < 3000; ++n) file += std::to_string(n) + "\t" + generated_text(n) + "\n";
    return file;
}

// Any number of requests, in any order, read the file once, in one piece.
TEST_F(MessagesFile, FindsMessagesAnywhereFromOneReading) {
    use_file(generated_file());
    for (const int n : {1400, 1005, 1300, 2999, 1001, 2500, 1400, 1400})
        EXPECT_EQ(text(int16_t(n)), generated_text(n)) << n;
    EXPECT_EQ(text(3000), fallback(3000));
    EXPECT_EQ(text(999), fallback(999));
    EXPECT_EQ(messages_file_stats().file_reads, 1);
    EXPECT_EQ(messages_file_stats().lines_read, 2001);
}

// A text stays as it was after later requests.
TEST_F(MessagesFile, TextsOutliveLaterRequests) {
    use_file(generated_file());
    const std::string first = message_text(1700);
    EXPECT_EQ(text(1701), generated_text(1701));
    EXPECT_EQ(first, generated_text(1700));
}

// A block in which no numbered line starts (a long comment) has no index
// entry; the search passes over it to the earlier blocks.
TEST_F(MessagesFile, BlockWithoutNumberedLineDoesNotHideEarlierMessages) {
    std::string file;
    for (int n = 6500; n <= 6505; ++n) file += std::to_string(n) + "\tearly " + std::to_string(n) + "\n";
    for (int i = 0; i < 30; ++i) file += "# a comment line that fills the second block of the file\n";
    for (int n = 6510; n <= 6518; ++n) file += std::to_string(n) + "\tlate " + std::to_string(n) + "\n";
    use_file(file);
    EXPECT_EQ(text(6518), "late 6518");
    EXPECT_EQ(text(6503), "early 6503");
    EXPECT_EQ(text(6512), "late 6512");
    EXPECT_EQ(text(6500), "early 6500");
}

// A search that starts at a later block starts at the first line that begins
// in it: the tail of the line running over the block's first byte is not read
// as a line, even when it begins with digits and a tab.
TEST_F(MessagesFile, SearchInALaterBlockDoesNotReadTheTailOfALine) {
    std::string file = "# messages\n";
    for (int n = 100; file.size() < 1000; ++n) file += std::to_string(n) + "\tfiller\n";
    // Message 6000 runs over byte 1024, where block 2 begins, with "6520<tab>" there.
    const std::string long_text = std::string(1024 - file.size() - 5, '.') + "6520\tnot this";
    file += "6000\t" + long_text + "\n6519\tnineteen\n6520\ttwenty\n";
    use_file(file);
    EXPECT_EQ(text(6520), "twenty");  // from the start: block 2's first line is 6519
    EXPECT_EQ(text(6519), "nineteen");
    EXPECT_EQ(text(6520), "twenty");
    EXPECT_EQ(text(6000), long_text);
}

TEST_F(MessagesFile, PutMessageWritesTheTextUnchanged) {
    use_file("6500\tErrors: %s 100%\\n\n");
    CapturedStderr err;
    put_message(stderr, 6500);
    put_message(stderr, 6501);
    EXPECT_EQ(err.text(), "Errors: %s 100%\n" + fallback(6501));
}

// Message texts are user-editable formats: only conversions that take the
// listed arguments are used; any other text is given as it stands.
TEST_F(MessagesFile, TextsAsFormatsAreCheckedAgainstTheirArguments) {
    struct Case {
        std::string format;
        std::string with_name;           // format_numbered_message(n, "[widen]")
        std::string with_name_and_byte;  // format_numbered_message(n, "[widen]", '\033')
    };
    const Case cases[] = {
        {"%s: bad", "[widen]: bad", "[widen]: bad"},
        {"%s begins with %c", "%s begins with %c", "[widen] begins with \033"},
        {"%s byte \\%03o", "%s byte \\%03o", "[widen] byte \\033"},
        {"%s byte %d %x", "%s byte %d %x", "%s byte %d %x"},
        {"%-9s|100%%", "[widen]  |100%", "[widen]  |100%"},
        {"no conversion", "no conversion", "no conversion"},
        {"%c %s", "%c %s", "%c %s"},
        {"%s %s", "%s %s", "%s %s"},
        {"%s%n", "%s%n", "%s%n"},
        {"%*s", "%*s", "%*s"},
        {"%ls", "%ls", "%ls"},
        {"%p", "%p", "%p"},
        {"%9999s", "%9999s", "%9999s"},
        {"%s %", "%s %", "%s %"},
        {"%1$s", "%1$s", "%1$s"},
    };
    for (const Case& c : cases) {
        use_file("6515\t" + c.format + "\n");
        EXPECT_EQ(format_numbered_message(6515, "[widen]"), c.with_name) << c.format;
        EXPECT_EQ(format_numbered_message(6515, "[widen]", '\033'), c.with_name_and_byte) << c.format;
    }
}

TEST_F(MessagesFile, FormattedTextIsNeverCut) {
    const std::string text_of_290 = std::string(280, '-') + " %999s.";
    use_file("6516\t" + text_of_290 + "\n");
    std::string formatted = format_numbered_message(6516, "[widen]");
    EXPECT_EQ(formatted.size(), 280 + 1 + 999 + 1);
    EXPECT_EQ(formatted.substr(formatted.size() - 8), "[widen].");

    use_file("");
    CapturedStderr err;
    EXPECT_EQ(std::string(format_numbered_message(6516, "[widen]")), fallback(6516));
}

// The messages file we ship: every number the reader uses has a text, and each
// text takes exactly the arguments the reader gives it.
TEST_F(MessagesFile, ShippedFileHasEveryTextWithItsArguments) {
    file_locations.messages_path = std::string(VUX_SOURCE_DIR) + "/data/vux.msg";
    reset_messages_file();
    const std::vector<int16_t> with_name = {6502, 6515, 6516, 6517, 6518};
    const std::vector<int16_t> with_name_and_byte = {6501, 6503};
    auto among = [](const std::vector<int16_t>& numbers, int16_t n) {
        return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
    };
    CapturedStderr err;
    for (int16_t n = 6500; n <= 6518; ++n) {
        const std::string plain = text(n);
        EXPECT_NE(plain, fallback(n));
        EXPECT_GT(plain.size(), 20u) << n;
        std::string shown = plain;
        if (among(with_name, n)) shown = format_numbered_message(n, "[zz-op]");
        if (among(with_name_and_byte, n)) shown = format_numbered_message(n, "[zz-op]", '\033');
        EXPECT_EQ(shown.find('%'), std::string::npos) << n << ": " << shown;
        EXPECT_EQ(shown.find("[zz-op]") != std::string::npos, shown != plain) << n;
    }
    EXPECT_EQ(text(6500).back(), '\n');
    EXPECT_EQ(err.text(), "");
}

}  // namespace
}  // namespace vux
