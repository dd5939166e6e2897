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
#include "terminal/testing.h"
#include "terminfo/terminfo.h"

namespace vux {
namespace {

using Bytes = std::vector<int>;
constexpr int no_pc_code = -2;  // in decode_all's answer: a key the PC keyboard has no code for

// A key or a byte as a file holds it: an extended key as 0 and its scan code.
void append_stored(Bytes& out, const DecodedKey& d) {
    if (d.kind != Decoded::key && d.kind != Decoded::none) return;
    if (d.key == KeyKind::extended) out.push_back(0);
    out.push_back(d.code);
}

// Decodes input that has arrived whole, as the reader does: a partial answer is
// asked again once the escape delay has run out. What is dropped leaves nothing.
Bytes decode_all(std::string_view input, bool erase_is_del = false) {
    Bytes out;
    while (!input.empty()) {
        DecodedKey d = decode_key(input, false, erase_is_del);
        if (d.kind == Decoded::partial) d = decode_key(input, true, erase_is_del);
        if (d.kind == Decoded::partial || d.consumed == 0 || d.consumed > input.size()) {
            ADD_FAILURE() << "no progress";
            break;
        }
        if (d.kind == Decoded::no_pc_code) out.push_back(no_pc_code);
        append_stored(out, d);
        if (d.kind == Decoded::character)
            for (std::size_t i = 0; i < d.consumed; ++i) out.push_back(static_cast<unsigned char>(input[i]));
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
void expect_whole_key(const KeyCase& c, const KeyTree& keys = builtin_key_tree()) {
    const DecodedKey d = decode_key(c.input, false, false, keys);
    EXPECT_EQ(d.kind, Decoded::key) << printable(c.input);
    EXPECT_EQ(d.consumed, c.input.size()) << printable(c.input);
    EXPECT_EQ(d.key, KeyKind::extended) << printable(c.input);
    EXPECT_EQ(d.code, c.code) << printable(c.input);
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
    {"\033[Z", 15},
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
    // ESC [ 1 ; m R is also a cursor position report: F3 only with what xterm sends.
    if (f.letter == "R" && (m == 1 || m > 16)) return {"\033O" + ms + f.letter, "\033O1;" + ms + f.letter};
    return {"\033[1;" + ms + f.letter, "\033O" + ms + f.letter, "\033O1;" + ms + f.letter};
}

TEST(KeyDecoder, FunctionKeysWithXtermModifiers) {
    for (const FunctionKey& f : function_keys) {
        // m = 1 + Shift 1 + Alt 2 + Ctrl 4 (+ Meta 8, which counts as Alt): Alt
        // before Ctrl before Shift; the lock bits (64, 128) change nothing.
        const std::pair<int, int> cases[] = {{1, f.plain}, {2, f.shift}, {3, f.alt},   {4, f.alt},
                                             {5, f.ctrl},  {6, f.ctrl},  {7, f.alt},   {8, f.alt},
                                             {9, f.alt},   {69, f.ctrl}, {130, f.shift}, {195, f.alt}};
        for (const auto& [m, code] : cases)
            for (const std::string& form : xterm_forms(f, m)) expect_whole_key({form, code});
    }
}

struct EditingKey {
    std::string plain;  // ESC [ X or ESC [ n ~
    int code, ctrl, alt;
};

const EditingKey editing_keys[] = {
    {"\033[A", 72, 141, 152}, {"\033[B", 80, 145, 160}, {"\033[C", 77, 116, 157}, {"\033[D", 75, 115, 155},
    {"\033[H", 71, 119, 151}, {"\033[F", 79, 117, 159}, {"\033[2~", 82, 146, 162}, {"\033[3~", 83, 147, 163},
    {"\033[5~", 73, 132, 153}, {"\033[6~", 81, 118, 161}, {"\033[1~", 71, 119, 151}, {"\033[4~", 79, 117, 159},
};

// Every combination of Shift, Alt and Ctrl: Alt before Ctrl, Shift alone the plain key.
TEST(KeyDecoder, EditingKeysWithXtermModifiers) {
    for (const EditingKey& k : editing_keys) {
        for (int m = 1; m <= 8; ++m) {
            const int bits = m - 1;
            const int code = (bits & 2) ? k.alt : (bits & 4) ? k.ctrl : k.code;
            std::string form = k.plain;
            form.insert(form.size() - 1, form.size() == 3 ? "1;" + std::to_string(m) : ";" + std::to_string(m));
            expect_whole_key({form, code});
        }
        // rxvt's Alt: ESC before the whole sequence.
        expect_whole_key({"\033" + k.plain, k.alt});
    }
    const KeyCase keypad[] = {{"\033O5D", 115}, {"\033O5x", 141}, {"\033O1;5q", 117}, {"\033[1;5E", 143},
                              {"\033O5E", 143}, {"\033O5m", 142}, {"\033O3k", 78},   {"\033O5j", 150},
                              {"\033O3o", 164}, {"\033O3M", 166},
                              // mlterm: SS3 with parameters, as the CSI forms
                              {"\033O0;5k", 144}, {"\033O0;3k", 78}, {"\033O0;5m", 142}, {"\033O0;3m", 74},
                              {"\033O0;5j", 150}, {"\033O0;3j", 55}, {"\033O0;5o", 149}, {"\033O0;3o", 164},
                              {"\033O0;5u", 143}};
    for (const KeyCase& c : keypad) expect_whole_key(c);
}

// The input as a terminal sends it, one byte at a time within the escape
// delay; what is still partial when the input ends waits out the delay.
Bytes decode_byte_by_byte(std::string_view input, const KeyTree& keys) {
    Bytes out;
    std::string pending;
    std::size_t next = 0;
    while (next < input.size() || !pending.empty()) {
        if (pending.empty()) pending += input[next++];
        DecodedKey d = decode_key(pending, false, false, keys);
        if (d.kind == Decoded::partial && next < input.size()) {
            pending += input[next++];
            continue;
        }
        if (d.kind == Decoded::partial) d = decode_key(pending, true, false, keys);
        if (d.kind == Decoded::partial || d.consumed == 0 || d.consumed > pending.size()) {
            ADD_FAILURE() << "no progress at " << printable(pending);
            break;
        }
        if (d.kind == Decoded::no_pc_code) out.push_back(no_pc_code);
        append_stored(out, d);
        pending.erase(0, d.consumed);
    }
    return out;
}

// The entry's key strings settle what the tables leave open: ESC Tab is
// BACKTAB only where kcbt says so, the entry's middle key (kb2) is one key with
// no PC code, and a key string the tables lack is the key the entry names,
// whatever byte it starts with. A proper prefix of one waits for the rest; cut
// short or broken off, its bytes come as they came.
TEST(KeyDecoder, TheEntrysKeyStringsSettleWhatTheTablesLeaveOpen) {
    const KeyTree linux_console = key_tree({{"\033\t", 15},
                                            {"\033[G", 0},
                                            {"\033[99z", 63}});  // a made-up F5
    const KeyTree wyse_and_hp = key_tree({{"\001@\r", 59},  // F1
                                          {"\033&a", 60},   // F2
                                          {"\001@", 61},    // F3, a prefix of F1
                                          {"\x8fP", 62},    // F4 behind an 8-bit byte
                                          {"\033OP", 133}}); // over a built-in form
    struct Case {
        std::string input;
        const KeyTree* keys;
        Bytes want;
    };
    const KeyTree& none = builtin_key_tree();
    const Case cases[] = {
        {"\033\t", &linux_console, {0, 15}},
        {"\033\t", &none, {0, 165}},
        {"\033[G", &linux_console, {no_pc_code}},
        {"\033[Gx", &linux_console, {no_pc_code, 'x'}},
        {"\033[G", &none, {27, '[', 'G'}},
        {"\033[99z", &linux_console, {0, 63}},
        {"\033[Z", &linux_console, {0, 15}},
        {"\001@\r", &wyse_and_hp, {0, 59}},
        {"x\001@\ry", &wyse_and_hp, {'x', 0, 59, 'y'}},
        {"\001@", &wyse_and_hp, {0, 61}},
        {"\001@x", &wyse_and_hp, {0, 61, 'x'}},
        {"\001", &wyse_and_hp, {1}},
        {"\001A", &wyse_and_hp, {1, 'A'}},
        {"\001@\r", &none, {1, '@', 13}},
        {"\033&a", &wyse_and_hp, {0, 60}},
        {"\033&", &wyse_and_hp, {27, '&'}},
        {"\033&b", &wyse_and_hp, {27, '&', 'b'}},
        {"\033&a", &none, {27, '&', 'a'}},
        {"\x8fP\x8f", &wyse_and_hp, {0, 62, 0x8f}},
        {"\033OP\033OQ\033[1;5P", &wyse_and_hp, {0, 133, 0, 60, 0, 94}},
        {"\033[A\033O5P\033", &wyse_and_hp, {0, 72, 0, 94, 27}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode_byte_by_byte(c.input, *c.keys), c.want)
            << printable(c.input) << (c.keys == &none ? " without an entry" : "");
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
        {"\033[2$", 82},   {"\033[3^", 147}, {"\033[2^", 146}, {"\033[2@", 146},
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
                             {"\033\033[1;3Q", 105}, {"\033\033[1;5Q", 105}, {"\033\033Oa", 152}};
    for (const KeyCase& c : alt_f) expect_whole_key(c);
    // The enhanced keyboard's Alt keys: punctuation, Backspace (either byte), Return.
    const KeyCase punctuation[] = {{"\033]", 27},  {"\033;", 39},   {"\033'", 40},   {"\033`", 41},
                                   {"\033\\", 43}, {"\033,", 51},   {"\033.", 52},   {"\033/", 53},
                                   {"\033\x7f", 14}, {"\033\b", 14}, {"\033\r", 28}};
    for (const KeyCase& c : punctuation) {
        expect_whole_key(c);
        EXPECT_EQ(decode_all(c.input, true), (Bytes{0, c.code})) << printable(c.input);
    }
    // ESC [ is Alt-[ only when nothing follows within the delay.
    EXPECT_EQ(decode_key("\033[", false, false).kind, Decoded::partial);
    EXPECT_EQ(decode_all("\033["), (Bytes{0, 26}));
}

TEST(KeyDecoder, EscapeAloneOrBeforeSomethingElse) {
    const std::pair<std::string, Bytes> cases[] = {
        {"\033", {27}},                          // lone ESC after the delay
        {"\033\033", {27, 27}},                  // two Esc keys
        {"\033\033x", {27, 0, 45}},              // Esc, then Alt-X
        {"\033\033Ow", {27, 0, 71}},            // ESC before a key with no Alt code: Esc, the key
        {"\033\033\t", {27, 0, 165}},
        {"\033!", {27, '!'}},                    // ESC and anything else: Esc, then that
        {"\033\n", {27, 10}},
        {"\033O", {0, 24}},                      // ESC O alone is Alt-O
        {"\033[1;5", {27, '[', '1', ';', '5'}},  // a sequence broken off: bytes unchanged
        {"\033O5", {27, 'O', '5'}},
        {"\033[[", {27, '[', '['}},
        {"\033[200~x", {27, '[', '2', '0', '0', '~', 'x'}},  // no table names it
        {"\033[1;5X", {27, '[', '1', ';', '5', 'X'}},
        {"\033[9;5~", {27, '[', '9', ';', '5', '~'}},
        {"\033[1;999P", {}},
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
    EXPECT_EQ(alt_x.key, KeyKind::extended);
    EXPECT_EQ(alt_x.code, 45);
}

TEST(KeyDecoder, OtherBytesAsTheyCome) {
    EXPECT_EQ(decode_all("aZ \r\n\t\x03\x7f\x08"), (Bytes{'a', 'Z', ' ', 13, 10, 9, 3, 127, 8}));
    EXPECT_EQ(decode_all("\x80\xc3\xa9\x9b" "A\xff"), (Bytes{0x80, 0xc3, 0xa9, 0x9b, 'A', 0xff}));
    const DecodedKey a = decode_key("ab", false, false);
    EXPECT_EQ(a.kind, Decoded::none);
    EXPECT_EQ(a.consumed, 1u);
}

// A UTF-8 character is one key; what is no character (a lone continuation byte,
// a form cut short, an overlong form, a surrogate, beyond U+10FFFF, Latin-1)
// goes byte by byte.
TEST(KeyDecoder, Utf8CharactersAreOneKey) {
    const std::pair<std::string, std::size_t> characters[] = {
        {"\xc3\xa9", 2}, {"\xe2\x82\xac", 3}, {"\xf0\x9f\x98\x80", 4}, {"\xc3\xa9x", 2},
        {"\xef\xbf\xbf", 3}, {"\xf4\x8f\xbf\xbf", 4},
    };
    for (const auto& [input, length] : characters) {
        const DecodedKey d = decode_key(input, false, false);
        EXPECT_EQ(d.kind, Decoded::character) << printable(input);
        EXPECT_EQ(d.consumed, length) << printable(input);
    }
    const std::string bytes[] = {"\xa9", "\xc3x", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80",
                                 "\xf4\x90\x80\x80", "\xf5\x80", "\xe9t\xe9"};
    for (const std::string& input : bytes) {
        const DecodedKey d = decode_key(input, false, false);
        EXPECT_EQ(d.kind, Decoded::none) << printable(input);
        EXPECT_EQ(d.consumed, 1u) << printable(input);
    }
    // Cut short: waited for within the delay, then the lead byte alone.
    for (const std::string input : {"\xc3", "\xe2\x82", "\xf0\x9f\x98"}) {
        EXPECT_EQ(decode_key(input, false, false).kind, Decoded::partial) << printable(input);
        EXPECT_EQ(decode_key(input, true, false).kind, Decoded::none) << printable(input);
    }
}

TEST(KeyDecoder, BackspaceSwapsWhenTheEraseCharacterIs127) {
    EXPECT_EQ(decode_all("\x7f\x08x", true), (Bytes{8, 127, 'x'}));
    EXPECT_EQ(decode_all("\x7f\x08x", false), (Bytes{127, 8, 'x'}));
    EXPECT_EQ(decode_all("\033\x7f", true), (Bytes{0, 14}));  // Alt-Backsp either way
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
        {"\033Oo", {'/'}},    {"\033Ol", {','}},    {"\033OX", {'='}},     {"\033O5M", {10}},
        {"\033Ou", {no_pc_code}},  // the middle key alone gives nothing on a PC
        {"a\033OMb", {'a', 13, 'b'}},
    };
    for (const auto& [input, bytes] : cases) EXPECT_EQ(decode_all(input), bytes) << printable(input);
    const DecodedKey enter = decode_key("\033OM", false, false);
    EXPECT_EQ(enter.kind, Decoded::key);
    EXPECT_EQ(enter.consumed, 3u);
}

// ---- kitty's keyboard protocol and xterm's modifyOtherKeys ------------------------------

constexpr int none = 0;                              // the PC keyboard has no such key
constexpr int ext(int scan_code) { return 0x100 | scan_code; }  // 0 and a scan code

Bytes pc_bytes(int code) {
    if (code == none) return {no_pc_code};
    if (code & 0x100) return {0, code & 0xFF};
    return {code};
}

struct CodeKey {
    int code;     // kitty's code: the unshifted character, or the key's number
    int shifted;  // what xterm reports with Shift held
    int plain, shift, ctrl, alt;  // what the PC gives
};

// The keys that protocols report as codes, as a PC keyboard gives them.
const CodeKey code_keys[] = {
    {13, 13, 13, 13, 10, ext(28)},          {9, 9, 9, ext(15), ext(148), ext(165)},
    {127, 127, 8, 8, 127, ext(14)},         {27, 27, 27, 27, 27, ext(1)},
    {' ', ' ', ' ', ' ', ext(3), none},     {'a', 'A', 'a', 'A', 1, ext(30)},
    {'c', 'C', 'c', 'C', 3, ext(46)},       {'m', 'M', 'm', 'M', 13, ext(50)},
    {'h', 'H', 'h', 'H', 8, ext(35)},       {';', ':', ';', ':', none, ext(39)},
    {'\'', '"', '\'', '"', none, ext(40)},  {'`', '~', '`', '~', none, ext(41)},
    {'\\', '|', '\\', '|', 28, ext(43)},    {',', '<', ',', '<', none, ext(51)},
    {'.', '>', '.', '>', none, ext(52)},    {'/', '?', '/', '?', none, ext(53)},
    {'[', '{', '[', '{', 27, ext(26)},      {']', '}', ']', '}', 29, ext(27)},
    {'1', '!', '1', '!', none, ext(120)},   {'2', '@', '2', '@', ext(3), ext(121)},
    {'5', '%', '5', '%', none, ext(124)},   {'6', '^', '6', '^', 30, ext(125)},
    {'0', ')', '0', ')', none, ext(129)},   {'-', '_', '-', '_', 31, ext(130)},
    {'=', '+', '=', '+', none, ext(131)},
    // kitty's keypad: Num Lock on (digits), off (the cursor keys), the operators
    {57399, 57399, '0', '0', ext(146), none},      {57404, 57404, '5', '5', ext(143), none},
    {57408, 57408, '9', '9', ext(132), none},      {57409, 57409, '.', '.', ext(147), none},
    {57410, 57410, '/', '/', ext(149), ext(164)},  {57411, 57411, '*', '*', ext(150), ext(55)},
    {57412, 57412, '-', '-', ext(142), ext(74)},   {57413, 57413, '+', '+', ext(144), ext(78)},
    {57414, 57414, 13, 13, 10, ext(166)},          {57417, 57417, ext(75), ext(75), ext(115), none},
    {57423, 57423, ext(71), ext(71), ext(119), none}, {57427, 57427, none, none, ext(143), none},
    {57361, 57361, none, none, ext(114), none},    // Print Screen
    {57376, 57376, none, none, none, none},        // F13
    {233, 201, none, none, none, none},            // é: no key of a PC keyboard
};

// The PC's rule: Alt before Ctrl before Shift.
int expected_code(const CodeKey& k, int bits) {
    return (bits & 2) ? k.alt : (bits & 4) ? k.ctrl : (bits & 1) ? k.shift : k.plain;
}

TEST(KeyDecoder, CodesWithEveryModifierCombination) {
    for (const CodeKey& k : code_keys) {
        for (int bits = 0; bits < 8; ++bits) {
            const Bytes want = pc_bytes(expected_code(k, bits));
            const std::string m = std::to_string(1 + bits);
            const std::string reported = std::to_string((bits & 1) ? k.shifted : k.code);
            const std::string forms[] = {
                "\033[" + std::to_string(k.code) + ";" + m + "u",  // kitty: the unshifted key
                "\033[27;" + m + ";" + reported + "~",              // modifyOtherKeys 2
                "\033[" + reported + ";" + m + "u",                 // its formatOtherKeys form
                "\033[" + std::to_string(k.code) + ";" + std::to_string(1 + bits + 64 + 128) + "u",  // locks
                "\033[" + std::to_string(k.code) + ":" + std::to_string(k.shifted) + ";" + m + ":2u",  // repeat
            };
            for (const std::string& form : forms) EXPECT_EQ(decode_all(form), want) << printable(form);
        }
    }
}

TEST(KeyDecoder, KittyModifiersThatThePcLacksAndReleases) {
    const std::pair<std::string, Bytes> cases[] = {
        {"\033[97;9u", {no_pc_code}},    // Super
        {"\033[97;17u", {no_pc_code}},   // Hyper
        {"\033[97;13u", {no_pc_code}},   // Super and Ctrl
        {"\033[97;33u", {0, 30}},        // Meta counts as Alt
        {"\033[27;9;97~", {0, 30}},      // xterm's Meta (8) is Alt too
        {"\033[27u", {27}},              // Esc at once, no delay
        {"\033[97;5:3u", {}},            // released: nothing
        {"\033[1;5:3A", {}},
        {"\033[3;5:3~", {}},
        {"\033[97;5:1u", {1}},           // pressed
        {"\033[97;1;97u", {'a'}},        // text field
        {"\033[1;69D", {0, 115}},        // Ctrl-Left with Caps Lock
        {"\033[1;5E", {0, 143}},         // the keypad's middle key
        {"\033[E", {no_pc_code}},
    };
    for (const auto& [input, bytes] : cases) {
        EXPECT_EQ(decode_all(input), bytes) << printable(input);
        EXPECT_NE(decode_key(input, false, false).kind, Decoded::partial) << printable(input);
    }
}

// Nothing of these is a key: delivered byte for byte as they came.
TEST(KeyDecoder, MalformedCodeSequencesAreNoKeys) {
    const std::string cases[] = {
        "\033[99999999999u",     "\033[97;99999999999u", "\033[;5u",          "\033[;;u",
        "\033[u",                "\033[97:65:97:1;5u",   "\033[97;5:1:2u",    "\033[97;5;1;1;1u",
        "\033[57344u",           "\033[1114112;5u",      "\033[0u",           "\033[5;5u",
        "\033[97;0u",            "\033[97;257u",         "\033[97;5:4u",      "\033[55296;5u",
        "\033[27;5~",            "\033[27;5;;~",         "\033[28;5;97~",     "\033[27;5;97;1~",
        "\033[97;5 u",           "\033[97;5?u",
    };
    for (const std::string& input : cases)
        EXPECT_EQ(decode_all(input), Bytes(input.begin(), input.end())) << printable(input);
}

// The answers to the questions asked at start, whenever they come: never a key,
// and nothing typed around them is lost.
TEST(KeyDecoder, RepliesAreTakenOutOfTheInput) {
    struct ReplyCase {
        std::string input;
        TerminalReply reply;
    };
    const ReplyCase replies[] = {
        {"\033[?0u", TerminalReply::keyboard_flags},
        {"\033[?31u", TerminalReply::keyboard_flags},
        {"\033[?62;c", TerminalReply::device_attributes},
        {"\033[?1;2c", TerminalReply::device_attributes},
        {"\033[?64;1;2;6;9;15;16;17;18;21;22;28c", TerminalReply::device_attributes},
        {"\033[>1;95;0c", TerminalReply::none},  // other replies: dropped all the same
        {"\033[?12;40R", TerminalReply::none},
        {"\033[12;40R", TerminalReply::none},   // a cursor position report
        {"\033[1;1R", TerminalReply::none},
        {"\033[1;40R", TerminalReply::none},
        {"\033[?1:2u", TerminalReply::none},    // malformed
        {"\033[?1u\033", TerminalReply::keyboard_flags},
    };
    for (const ReplyCase& c : replies) {
        const DecodedKey d = decode_key(c.input, false, false);
        EXPECT_EQ(d.kind, Decoded::dropped) << printable(c.input);
        EXPECT_EQ(d.reply, c.reply) << printable(c.input);
        EXPECT_EQ(d.consumed, c.input.back() == '\033' ? c.input.size() - 1 : c.input.size()) << printable(c.input);
    }
    const std::pair<std::string, Bytes> interleaved[] = {
        {"a\033[?1u\033[1;5Ab\033[?62;cc", {'a', 0, 141, 'b', 'c'}},
        {"\033[?1u\033[?1u\033[?62;c\033[?62;c\033[27u", {27}},  // answered twice
        {"\033\033[?0u", {27}},                                  // Esc, then the reply
        {"\033[1;5R\033[1;2R", {0, 96, 0, 86}},                   // xterm's Ctrl-F3, Shift-F3
        {"\033[?1;2", {27, '[', '?', '1', ';', '2'}},            // cut short: keys after all
        {"\033[?1;2\033[A", {27, '[', '?', '1', ';', '2', 0, 72}},  // broken off by a key
    };
    for (const auto& [input, bytes] : interleaved) EXPECT_EQ(decode_all(input), bytes) << printable(input);
    // Too long for a reply: typed text.
    const std::string too_long = "\033[?" + std::string(70, '1') + "c";
    EXPECT_EQ(decode_all(too_long), Bytes(too_long.begin(), too_long.end()));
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

// The PC code of a key with modifiers: Alt before Ctrl before Shift; Shift
// alone with no code of its own is the plain key; 0 for no code.
int pc_code(const PcKey& k, int modifiers) {
    if (modifiers & alt) return k.alt;
    if (modifiers & ctrl) return k.ctrl;
    return (modifiers & shift) && k.shift != 0 ? k.shift : k.plain;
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
        {"kcuu1", {72, 0, 141, 152}}, {"kcud1", {80, 0, 145, 160}}, {"kcuf1", {77, 0, 116, 157}},
        {"kcub1", {75, 0, 115, 155}}, {"khome", {71, 0, 119, 151}}, {"kend", {79, 0, 117, 159}},
        {"kich1", {82, 0, 146, 162}}, {"kdch1", {83, 0, 147, 163}}, {"kpp", {73, 0, 132, 153}},
        {"knp", {81, 0, 118, 161}},   {"kcbt", {15, 0, 0, 0}}};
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
        setenv("TERM", t.name.c_str(), 1);
        forget_terminal_description();
        describe_terminal();
        std::size_t checked = 0;
        for (const auto& [cap, bytes] : terminfo_keys(t.name)) {
            const std::optional<int> code = expected_code(cap, t.xterm_numbering, t.rxvt_suffixes);
            if (!code) continue;
            SCOPED_TRACE(t.name + " " + cap + "=" + printable(bytes));
            expect_whole_key({bytes, *code}, terminal_entry_keys());
            ++checked;
        }
        EXPECT_GE(checked, t.at_least) << t.name;
    }
}

// ---- Random input -------------------------------------------------------------------

TEST(KeyDecoder, RandomInputLosesAndInventsNothing) {
    std::mt19937 random(20240613);
    const std::string likely = "\033\033\033\033[[[O;;::~~^$@?u0112345678ABCDFHPQRSZabcdxq\t\x7f";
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
                ASSERT_EQ(d.key, KeyKind::byte);
                ASSERT_EQ(d.code, static_cast<unsigned char>(used[0])) << printable(input);
            } else {
                // A key, or what is dropped, is the same when its bytes come alone.
                const DecodedKey again = decode_key(used, true, erase_is_del);
                ASSERT_EQ(again.kind, d.kind) << printable(input);
                ASSERT_EQ(again.consumed, used.size()) << printable(input);
                ASSERT_EQ(again.key, d.key) << printable(input);
                ASSERT_EQ(again.code, d.code) << printable(input);
                ASSERT_TRUE(used.size() == 1 || used[0] == '\033' || d.kind == Decoded::character) << printable(input);
            }
            pending.erase(0, d.consumed);
        }
    }
}

}  // namespace
}  // namespace vux
