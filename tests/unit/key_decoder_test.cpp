// The key decoder: what terminals send, and the PC keys it stands for.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "terminal/terminal.h"

namespace vux {
namespace {

using Bytes = std::vector<int>;

// Decodes input that has arrived whole, as the reader does: a partial answer is
// asked again once the escape delay has run out.
Bytes decode_all(std::string_view input, bool erase_is_del = false) {
    Bytes out;
    while (!input.empty()) {
        DecodedKey d = decode_key(input, false, erase_is_del);
        if (d.kind == Decoded::partial) d = decode_key(input, true, erase_is_del);
        if (d.kind == Decoded::partial || d.consumed == 0 || d.consumed > input.size()) {
            ADD_FAILURE() << "no progress";
            break;
        }
        for (int i = 0; i < d.length; ++i) out.push_back(d.bytes[i]);
        input.remove_prefix(d.consumed);
    }
    return out;
}

std::string printable(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 27) out += "\\E";
        else if (c < 32 || c > 126) out += "\\x" + std::to_string(c);
        else out += static_cast<char>(c);
    }
    return out;
}

struct KeyCase {
    std::string input;
    int code;  // scan code of the whole key
};

// Asserts that the input is one whole key, known without waiting.
void expect_whole_key(const KeyCase& c) {
    const DecodedKey d = decode_key(c.input, false, false);
    EXPECT_EQ(d.kind, Decoded::key) << printable(c.input);
    EXPECT_EQ(d.consumed, c.input.size()) << printable(c.input);
    EXPECT_EQ(d.length, 2) << printable(c.input);
    EXPECT_EQ(d.bytes[0], 0) << printable(c.input);
    EXPECT_EQ(d.bytes[1], c.code) << printable(c.input);
}

// ---- Every row of the key table ------------------------------------------------

const std::vector<KeyCase> unmodified_keys = {
    {"\033OP", 59},   {"\033OQ", 60},   {"\033OR", 61},   {"\033OS", 62},
    {"\033[11~", 59}, {"\033[12~", 60}, {"\033[13~", 61}, {"\033[14~", 62},
    {"\033[[A", 59},  {"\033[[B", 60},  {"\033[[C", 61},  {"\033[[D", 62},  {"\033[[E", 63},
    {"\033[15~", 63}, {"\033[17~", 64}, {"\033[18~", 65}, {"\033[19~", 66}, {"\033[20~", 67},
    {"\033[21~", 68}, {"\033[23~", 133}, {"\033[24~", 134},
    {"\033[A", 72},   {"\033[B", 80},   {"\033[C", 77},   {"\033[D", 75},
    {"\033OA", 72},   {"\033OB", 80},   {"\033OC", 77},   {"\033OD", 75},
    {"\033[H", 71},   {"\033OH", 71},   {"\033[1~", 71},  {"\033[7~", 71},
    {"\033[F", 79},   {"\033OF", 79},   {"\033[4~", 79},  {"\033[8~", 79},
    {"\033[2~", 82},  {"\033[3~", 83},  {"\033[5~", 73},  {"\033[6~", 81},
    {"\033[Z", 15},   {"\033\t", 15},
};

TEST(KeyDecoder, UnmodifiedKeys) {
    for (const KeyCase& c : unmodified_keys) expect_whole_key(c);
    EXPECT_EQ(decode_all(std::string(1, '\0')), (Bytes{0, 3}));  // Null
}

struct FunctionKey {
    std::string letter;  // F1-F4: P Q R S
    int number;          // F5-F12: n of ESC [ n ~
    int plain, shift, ctrl, alt;
};

const FunctionKey function_keys[] = {
    {"P", 0, 59, 84, 94, 104},    {"Q", 0, 60, 85, 95, 105},     {"R", 0, 61, 86, 96, 106},
    {"S", 0, 62, 87, 97, 107},    {"", 15, 63, 88, 98, 108},     {"", 17, 64, 89, 99, 109},
    {"", 18, 65, 90, 100, 110},   {"", 19, 66, 91, 101, 111},    {"", 20, 67, 92, 102, 112},
    {"", 21, 68, 93, 103, 113},   {"", 23, 133, 135, 137, 139},  {"", 24, 134, 136, 138, 140},
};

// xterm's forms of a function key with the modifier parameter m.
std::vector<std::string> xterm_forms(const FunctionKey& f, int m) {
    const std::string ms = std::to_string(m);
    if (f.number != 0) return {"\033[" + std::to_string(f.number) + ";" + ms + "~"};
    return {"\033[1;" + ms + f.letter, "\033O" + ms + f.letter, "\033O1;" + ms + f.letter};
}

TEST(KeyDecoder, FunctionKeysWithXtermModifiers) {
    for (const FunctionKey& f : function_keys) {
        // m = 1 + Shift 1 + Alt 2 + Ctrl 4 (+ Meta 8, which counts as Alt); a
        // combination without a code of its own is the plain key.
        const std::pair<int, int> cases[] = {{2, f.shift}, {5, f.ctrl}, {3, f.alt}, {9, f.alt},
                                             {6, f.plain}, {4, f.plain}, {8, f.plain}, {1, f.plain}};
        for (const auto& [m, code] : cases)
            for (const std::string& form : xterm_forms(f, m)) expect_whole_key({form, code});
    }
}

TEST(KeyDecoder, EditingKeysWithXtermModifiers) {
    const KeyCase cases[] = {
        {"\033[1;5D", 115}, {"\033[1;5C", 116}, {"\033[1;5A", 141}, {"\033[1;5B", 145},
        {"\033[1;5H", 119}, {"\033[1;5F", 117}, {"\033[5;5~", 132}, {"\033[6;5~", 118},
        {"\033[7;5~", 119}, {"\033[4;5~", 117}, {"\033O5D", 115},
        // no PC code for these: the plain key
        {"\033[1;2A", 72},  {"\033[1;3D", 75},  {"\033[1;2H", 71},  {"\033[2;5~", 82},
        {"\033[3;2~", 83},  {"\033[5;3~", 73},  {"\033[1;7C", 77},  {"\033[1;6B", 80},
    };
    for (const KeyCase& c : cases) expect_whole_key(c);
}

TEST(KeyDecoder, RxvtModifiers) {
    std::vector<KeyCase> cases = {
        {"\033[23$", 135}, {"\033[24$", 136}, {"\033[23^", 137}, {"\033[24^", 138},
        {"\033[7^", 119},  {"\033[8^", 117},  {"\033[5^", 132},  {"\033[6^", 118},
        {"\033[11@", 94},  {"\033[8@", 117},  // Ctrl+Shift taken as Ctrl
        {"\033[25~", 86},  {"\033[26~", 87},  {"\033[28~", 88},  {"\033[29~", 89},
        {"\033[31~", 90},  {"\033[32~", 91},  {"\033[33~", 92},  {"\033[34~", 93},
        {"\033Oa", 141},   {"\033Ob", 145},   {"\033Oc", 116},   {"\033Od", 115},
        {"\033[a", 72},    {"\033[b", 80},    {"\033[c", 77},    {"\033[d", 75},
        {"\033[2$", 82},   {"\033[3^", 83},
    };
    const int ctrl_f[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21};
    for (int i = 0; i < 10; ++i) cases.push_back({"\033[" + std::to_string(ctrl_f[i]) + "^", 94 + i});
    for (const KeyCase& c : cases) expect_whole_key(c);
}

TEST(KeyDecoder, AltAsEscapePrefix) {
    const std::pair<std::string, int> rows[] = {
        {"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44}, {"1234567890-=", 120}};
    for (const auto& [keys, first] : rows) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            expect_whole_key({std::string("\033") + keys[i], first + int(i)});
            // ESC O may begin a sequence: it is Alt-O only once the delay is over.
            if (keys[i] >= 'a' && keys[i] <= 'z') {
                const std::string upper = std::string("\033") + char(keys[i] - 'a' + 'A');
                EXPECT_EQ(decode_all(upper), (Bytes{0, first + int(i)})) << printable(upper);
            }
        }
    }
    // rxvt's Alt: ESC before a whole F-key sequence.
    const KeyCase alt_f[] = {{"\033\033[11~", 104}, {"\033\033OP", 104},   {"\033\033[21~", 113},
                             {"\033\033[23~", 139}, {"\033\033[24~", 140}, {"\033\033[[E", 108},
                             {"\033\033[1;3Q", 105}};
    for (const KeyCase& c : alt_f) expect_whole_key(c);
}

TEST(KeyDecoder, EscapeAloneOrBeforeSomethingElse) {
    const std::pair<std::string, Bytes> cases[] = {
        {"\033", {27}},                          // lone ESC after the delay
        {"\033\033", {27, 27}},                  // two Esc keys
        {"\033\033x", {27, 0, 45}},              // Esc, then Alt-X
        {"\033\033[A", {27, 0, 72}},             // ESC before a key that is no F key
        {"\033\033\t", {27, 0, 15}},
        {"\033!", {27, '!'}},                    // ESC and anything else: Esc, then that
        {"\033\r", {27, 13}},
        {"\033O", {0, 24}},                      // ESC O alone is Alt-O
        {"\033[", {27, '['}},                    // a sequence broken off: bytes unchanged
        {"\033[1;5", {27, '[', '1', ';', '5'}},
        {"\033O5", {27, 'O', '5'}},
        {"\033[[", {27, '[', '['}},
        {"\033[200~x", {27, '[', '2', '0', '0', '~', 'x'}},  // no table names it
        {"\033[1;5X", {27, '[', '1', ';', '5', 'X'}},
        {"\033[9;5~", {27, '[', '9', ';', '5', '~'}},
        {"\033[1;99P", {27, '[', '1', ';', '9', '9', 'P'}},
        {"\033[ q", {27, '[', ' ', 'q'}},
        {"\033Oz", {27, 'O', 'z'}},
        {"\033[\033[B", {27, '[', 0, 80}},       // a new sequence breaks the old one off
        {"\033[11111111111111111111~", {}},      // longer than any key: filled in below
    };
    for (const auto& [input, expected] : cases) {
        Bytes want = expected;
        if (want.empty()) want.assign(input.begin(), input.end());
        EXPECT_EQ(decode_all(input), want) << printable(input);
    }
}

TEST(KeyDecoder, WaitsOnlyForWhatMayStillBecomeAKey) {
    const std::string partial[] = {"\033", "\033[", "\033O", "\033[1", "\033[1;", "\033[1;5",
                                   "\033[[", "\033\033", "\033\033[", "\033\033[2", "\033O1;"};
    for (const std::string& input : partial) {
        EXPECT_EQ(decode_key(input, false, false).kind, Decoded::partial) << printable(input);
        EXPECT_NE(decode_key(input, true, false).kind, Decoded::partial) << printable(input);
    }
    // ESC and a letter within the delay is Alt at once.
    const DecodedKey alt_x = decode_key("\033x", false, false);
    EXPECT_EQ(alt_x.kind, Decoded::key);
    EXPECT_EQ(alt_x.bytes[1], 45);
}

TEST(KeyDecoder, OtherBytesAsTheyCome) {
    EXPECT_EQ(decode_all("aZ \r\n\t\x03\x7f\x08"), (Bytes{'a', 'Z', ' ', 13, 10, 9, 3, 127, 8}));
    EXPECT_EQ(decode_all("\x80\xc3\xa9\x9b" "A\xff"), (Bytes{0x80, 0xc3, 0xa9, 0x9b, 'A', 0xff}));
    const DecodedKey a = decode_key("ab", false, false);
    EXPECT_EQ(a.kind, Decoded::none);
    EXPECT_EQ(a.consumed, 1u);
}

TEST(KeyDecoder, BackspaceSwapsWhenTheEraseCharacterIs127) {
    EXPECT_EQ(decode_all("\x7f\x08x", true), (Bytes{8, 127, 'x'}));
    EXPECT_EQ(decode_all("\x7f\x08x", false), (Bytes{127, 8, 'x'}));
    EXPECT_EQ(decode_all("\033\x7f", true), (Bytes{27, 8}));
}

TEST(KeyDecoder, EscapeDelayFromTheEnvironment) {
    const std::pair<const char*, int> cases[] = {
        {nullptr, 25}, {"", 25}, {"abc", 25}, {"10", 10}, {"0", 0},
        {"250", 250},  {"-5", 25}, {"12ms", 25}, {"99999999999999", 25}};
    for (const auto& [value, ms] : cases) EXPECT_EQ(escape_delay_ms(value), ms) << (value ? value : "unset");
}

// With application keypad mode on, the keypad sends ESC O and a letter: the
// cursor and editing keys its keys are labelled with, Enter and the operators
// their characters; with a modifier, as the key with it.
TEST(KeyDecoder, KeypadInApplicationMode) {
    const std::pair<std::string, Bytes> cases[] = {
        {"\033Ow", {0, 71}},  {"\033Ox", {0, 72}},  {"\033Oy", {0, 73}},   {"\033Ot", {0, 75}},
        {"\033Ov", {0, 77}},  {"\033Oq", {0, 79}},  {"\033Or", {0, 80}},   {"\033Os", {0, 81}},
        {"\033Op", {0, 82}},  {"\033On", {0, 83}},  {"\033O5x", {0, 141}}, {"\033O1;5q", {0, 117}},
        {"\033OM", {13}},     {"\033Ok", {'+'}},    {"\033Om", {'-'}},     {"\033Oj", {'*'}},
        {"\033Oo", {'/'}},    {"\033Ol", {','}},    {"\033OX", {'='}},     {"\033O5M", {13}},
        {"\033Ou", {27, 'O', 'u'}},  // the middle key is no PC key: as it came
        {"a\033OMb", {'a', 13, 'b'}},
    };
    for (const auto& [input, bytes] : cases) EXPECT_EQ(decode_all(input), bytes) << printable(input);
    const DecodedKey enter = decode_key("\033OM", false, false);
    EXPECT_EQ(enter.kind, Decoded::key);
    EXPECT_EQ(enter.consumed, 3u);
}

// ---- The terminals' own descriptions of their keys ---------------------------------

// Unescapes a string capability as infocmp prints it.
std::string terminfo_string(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '^' && i + 1 < text.size()) {
            const char n = text[++i];
            out += n == '?' ? char(127) : char(n & 0x1F);
        } else if (c == '\\' && i + 1 < text.size()) {
            const char n = text[++i];
            const std::map<char, char> escapes = {{'E', 27}, {'e', 27}, {'n', 10}, {'l', 10}, {'r', 13},
                                                  {'t', 9},  {'b', 8},  {'f', 12}, {'s', ' '}};
            if (escapes.count(n)) {
                out += escapes.at(n);
            } else if (n >= '0' && n <= '7') {
                int value = 0;
                for (int k = 0; k < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++k, ++i)
                    value = value * 8 + (text[i] - '0');
                --i;
                out += char(value == 0 ? 0200 : value);
            } else {
                out += n;  // \\ \, \^ \:
            }
        } else {
            out += c;
        }
    }
    return out;
}

std::map<std::string, std::string> terminfo_keys(const std::string& term) {
    std::map<std::string, std::string> caps;
    FILE* in = popen(("infocmp -1 -x " + term + " 2>/dev/null").c_str(), "r");
    if (!in) return caps;
    char line[1024];
    while (std::fgets(line, sizeof line, in)) {
        std::string_view l(line);
        while (!l.empty() && (l.front() == '\t' || l.front() == ' ')) l.remove_prefix(1);
        const std::size_t eq = l.find('=');
        if (l.empty() || l[0] != 'k' || eq == std::string_view::npos) continue;
        std::string_view value = l.substr(eq + 1);
        while (!value.empty() && (value.back() == '\n' || value.back() == ',')) value.remove_suffix(1);
        caps[std::string(l.substr(0, eq))] = terminfo_string(value);
    }
    pclose(in);
    return caps;
}

constexpr int shift = 1, alt = 2, ctrl = 4;

struct PcKey {
    int plain, shift, ctrl, alt;  // 0: no such PC key
};

// The PC code of a key with modifiers: one modifier with a code, else the plain key.
int pc_code(const PcKey& k, int modifiers) {
    const int code = modifiers == shift ? k.shift : modifiers == ctrl ? k.ctrl : modifiers == alt ? k.alt : 0;
    return code != 0 ? code : k.plain;
}

PcKey function_key(int n) {  // F1..F12
    const FunctionKey& f = function_keys[n - 1];
    return {f.plain, f.shift, f.ctrl, f.alt};
}

// The key and modifiers that a terminfo key capability names, as ncurses numbers
// them: xterm's kf13-kf63 are the F keys with Shift, Ctrl, Ctrl-Shift, Alt and
// Alt-Shift; the VT-style terminals' kf13-kf20 are Shift-F3 to Shift-F10.
std::optional<int> expected_code(const std::string& cap, bool xterm_numbering, bool rxvt_suffixes) {
    const std::map<std::string, PcKey> editing = {
        {"kcuu1", {72, 0, 141, 0}}, {"kcud1", {80, 0, 145, 0}}, {"kcuf1", {77, 0, 116, 0}},
        {"kcub1", {75, 0, 115, 0}}, {"khome", {71, 0, 119, 0}}, {"kend", {79, 0, 117, 0}},
        {"kich1", {82, 0, 0, 0}},   {"kdch1", {83, 0, 0, 0}},   {"kpp", {73, 0, 132, 0}},
        {"knp", {81, 0, 118, 0}},   {"kcbt", {15, 0, 0, 0}}};
    const std::map<std::string, std::string> shifted = {
        {"kUP", "kcuu1"}, {"kDN", "kcud1"}, {"kRIT", "kcuf1"}, {"kLFT", "kcub1"}, {"kHOM", "khome"},
        {"kEND", "kend"}, {"kIC", "kich1"}, {"kDC", "kdch1"},  {"kPRV", "kpp"},   {"kNXT", "knp"}};
    // The keypad's corners in application mode, as the PC keypad labels them.
    const std::map<std::string, int> keypad_corners = {{"ka1", 71}, {"ka3", 73}, {"kc1", 79}, {"kc3", 81}};
    if (editing.count(cap)) return editing.at(cap).plain;
    if (keypad_corners.count(cap)) return keypad_corners.at(cap);
    if (cap.starts_with("kf")) {
        const int n = std::atoi(cap.c_str() + 2);
        if (n >= 1 && n <= 12) return function_key(n).plain;
        if (!xterm_numbering) return n >= 13 && n <= 20 ? std::optional<int>(function_key(n - 10).shift) : std::nullopt;
        const int group_modifiers[] = {0, shift, ctrl, ctrl | shift, alt, alt | shift};
        if (n < 1 || n > 63) return std::nullopt;
        return pc_code(function_key((n - 1) % 12 + 1), group_modifiers[(n - 1) / 12]);
    }
    // kUP, kUP3 ... kUP7: xterm's modifier parameter without the 1.
    std::size_t digits = cap.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(cap[digits - 1]))) --digits;
    const std::string base = cap.substr(0, digits);
    if (!shifted.count(base)) return std::nullopt;
    const int m = digits == cap.size() ? 2 : std::atoi(cap.c_str() + digits);
    int modifiers = m - 1;
    if (rxvt_suffixes && modifiers == (ctrl | shift)) modifiers = ctrl;  // rxvt's @
    return pc_code(editing.at(shifted.at(base)), modifiers);
}

TEST(KeyDecoder, DecodesEveryKeyOfTheKnownTerminals) {
    struct Terminal {
        std::string name;
        bool xterm_numbering;
        bool rxvt_suffixes;
        std::size_t at_least;  // keys checked, so that a failed read of the entry shows
    };
    const Terminal terminals[] = {
        {"xterm", true, false, 100},          {"xterm-256color", true, false, 100},
        {"screen", true, false, 20},          {"screen-256color", true, false, 20},
        {"tmux-256color", true, false, 100},  {"linux", false, false, 28},
        {"rxvt-unicode", false, true, 40},    {"vt220", false, false, 20},
        {"st-256color", true, false, 90},
    };
    for (const Terminal& t : terminals) {
        std::size_t checked = 0;
        for (const auto& [cap, bytes] : terminfo_keys(t.name)) {
            const std::optional<int> code = expected_code(cap, t.xterm_numbering, t.rxvt_suffixes);
            if (!code) continue;
            SCOPED_TRACE(t.name + " " + cap + "=" + printable(bytes));
            expect_whole_key({bytes, *code});
            ++checked;
        }
        EXPECT_GE(checked, t.at_least) << t.name;
    }
}

// ---- Random input -------------------------------------------------------------------

TEST(KeyDecoder, RandomInputLosesAndInventsNothing) {
    std::mt19937 random(20240613);
    const std::string likely = "\033\033\033\033[[[O;;~~^$@0112345678ABCDFHPQRSZabcdxq\t\x7f";
    std::uniform_int_distribution<int> length(1, 40), pick(0, int(likely.size()) - 1), any(0, 255),
        percent(0, 99);
    for (int round = 0; round < 3000; ++round) {
        // Each byte arrives either at once or after the escape delay has run out.
        std::string input;
        std::vector<bool> after_delay;
        for (int n = length(random); n > 0; --n) {
            input += percent(random) < 85 ? likely[pick(random)] : char(any(random));
            after_delay.push_back(percent(random) < 20);
        }
        const bool erase_is_del = round % 2 == 1;
        std::string pending;
        std::size_t next = 0;
        while (next < input.size() || !pending.empty()) {
            if (pending.empty()) {
                pending += input[next++];
                continue;
            }
            DecodedKey d = decode_key(pending, false, erase_is_del);
            if (d.kind == Decoded::partial) {
                if (next < input.size() && !after_delay[next]) {
                    pending += input[next++];
                    continue;
                }
                d = decode_key(pending, true, erase_is_del);
            }
            ASSERT_NE(d.kind, Decoded::partial) << printable(input);
            ASSERT_GE(d.consumed, 1u) << printable(input);
            ASSERT_LE(d.consumed, pending.size()) << printable(input);  // never past the input
            const std::string used = pending.substr(0, d.consumed);
            if (d.kind == Decoded::none) {
                ASSERT_EQ(d.consumed, 1u);
                ASSERT_EQ(d.length, 1);
                ASSERT_EQ(d.bytes[0], static_cast<unsigned char>(used[0])) << printable(input);
            } else {
                // A key is the same key when its bytes come alone.
                const DecodedKey again = decode_key(used, true, erase_is_del);
                ASSERT_EQ(again.consumed, used.size()) << printable(input);
                ASSERT_EQ(again.bytes[1], d.bytes[1]) << printable(input);
                ASSERT_TRUE(used.size() == 1 || used[0] == '\033') << printable(input);
            }
            pending.erase(0, d.consumed);
        }
    }
}

}  // namespace
}  // namespace vux
