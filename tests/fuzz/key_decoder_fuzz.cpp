// The key decoder, given any bytes with any waiting times between them.
//
// The bytes are taken in as the keyboard reader takes them: while the decoder
// says a sequence may still become a key, the next byte either arrives within
// the escape delay or the delay runs out first, as the input chooses. Every
// input byte must come out, in order, either as part of one key (a UTF-8
// character among them) or as itself.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "terminal/terminal.h"

namespace {

using namespace vux;

constexpr unsigned char escape = 27;
constexpr std::size_t longest_key = 65;  // ESC and the longest control sequence (rxvt's Alt form)

struct Run {
    std::string input;
    std::string taken;  // bytes read so far
    bool erase_is_del = false;
};

std::string context(const Run& run, const std::string& pending) {
    return "input: " + fuzz::printable(run.input) + "\npending: " + fuzz::printable(pending);
}

// One key handed out while `pending` was waiting to be decoded.
void check_key(const Run& run, const std::string& pending, const DecodedKey& key, bool delay_expired) {
    const auto where = [&] { return context(run, pending); };
    const auto first = static_cast<unsigned char>(pending[0]);
    FUZZ_CHECK(key.kind != Decoded::partial || !delay_expired, where());
    if (key.kind == Decoded::partial) return;
    FUZZ_CHECK(key.consumed >= 1 && key.consumed <= pending.size(), where());
    FUZZ_CHECK(key.consumed <= longest_key, where());
    if (key.kind == Decoded::none) {
        // No key: the byte itself, alone.
        FUZZ_CHECK(key.consumed == 1 && key.key == KeyKind::byte && key.code == first, where());
        return;
    }
    if (key.kind == Decoded::character) {
        // A UTF-8 character of two to four bytes, never an overlong form, a
        // surrogate or beyond U+10FFFF.
        const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
        FUZZ_CHECK(first >= 0xC2 && first <= 0xF4 && key.consumed == length, where());
        char32_t code = first & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i) {
            const auto c = static_cast<unsigned char>(pending[i]);
            FUZZ_CHECK((c & 0xC0) == 0x80, where());
            code = (code << 6) | (c & 0x3F);
        }
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        FUZZ_CHECK(code >= smallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF), where());
        return;
    }
    if (key.kind == Decoded::dropped || key.kind == Decoded::no_pc_code) {
        // A reply, a key let go, a key with no PC code: a whole sequence, nothing delivered.
        FUZZ_CHECK(first == escape && key.consumed >= 3, where());
        FUZZ_CHECK(key.kind == Decoded::dropped || key.reply == TerminalReply::none, where());
        FUZZ_CHECK(key.reply == TerminalReply::none || pending.substr(0, 3) == "\033[?", where());
        return;
    }
    FUZZ_CHECK(key.key == KeyKind::byte || key.key == KeyKind::extended, where());
    const bool byte = key.key == KeyKind::byte;
    if (byte && first == escape) {
        // A control sequence for a key that types a character (the keypad's, or
        // a character with Ctrl through kitty's and xterm's protocols).
        FUZZ_CHECK(key.consumed >= 3 && (pending[1] == 'O' || pending[1] == '['), where());
        FUZZ_CHECK(key.code != 0 && key.code < 128, where());
        return;
    }
    if (byte) {
        // Otherwise only the swap of Backspace and Ctrl-Backspace gives one byte for another.
        FUZZ_CHECK(run.erase_is_del && key.consumed == 1, where());
        FUZZ_CHECK((first == 8 && key.code == 127) || (first == 127 && key.code == 8), where());
        return;
    }
    FUZZ_CHECK(key.code > 0 && key.code < 256, where());
    if (key.consumed == 1) FUZZ_CHECK(first == 0 && key.code == 3, where());
    else FUZZ_CHECK(first == escape, where());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    Run run;
    run.erase_is_del = provider.ConsumeBool();
    run.input = provider.ConsumeBytesAsString(provider.remaining_bytes() / 2);
    std::size_t next = 0;         // the next input byte to arrive
    std::size_t delivered = 0;    // input bytes handed out as keys or as themselves
    std::string pending;
    bool ended = false;
    while (next < run.input.size() || !pending.empty()) {
        if (pending.empty()) {
            pending += run.input[next++];  // a blocking read: the byte comes whenever it comes
            continue;
        }
        if (next == run.input.size()) ended = true;
        DecodedKey key = decode_key(pending, ended, run.erase_is_del);
        check_key(run, pending, key, ended);
        if (key.kind == Decoded::partial) {
            // The next byte comes within the escape delay, or the delay runs out first.
            if (provider.ConsumeBool()) {
                pending += run.input[next++];
                continue;
            }
            key = decode_key(pending, true, run.erase_is_del);
            check_key(run, pending, key, true);
        }
        delivered += key.consumed;
        pending.erase(0, key.consumed);
    }
    FUZZ_CHECK(delivered == run.input.size(), "input: " + fuzz::printable(run.input));
    return 0;
}
