// What the bytes of text become in the cells of the screen copy. Screen text
// is the program's own: seven-bit characters with standout in bit 7. Message
// text comes from outside as well (paths, the messages file) and may hold
// letters of any language: under a UTF-8 locale a character one column wide
// is shown as itself, and anything the cell cannot hold as '?'.
#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cwchar>

#include "render/screen_copy.h"

namespace vux {

namespace {


// Reading the user's locale costs a tenth of the start; only a text with
// letters beyond ASCII needs it, so it is taken then.
bool locale_pending = false;

}  // namespace

bool beyond_ascii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0xc2) return true;
    return false;
}

void take_user_locale_when_needed() { locale_pending = true; }

bool utf8_locale() {
    if (locale_pending) {
        locale_pending = false;
        std::setlocale(LC_CTYPE, "");
    }
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}



TextUnit message_unit(std::string_view text, bool utf8) {
    const auto first = static_cast<unsigned char>(text[0]);
    if (printable_ascii(first)) return {first, 1};
    if (first < 0xc2 || first > 0xf4) return {U'?', 1};
    const std::size_t length = first < 0xe0 ? 2 : first < 0xf0 ? 3 : 4;
    if (text.size() < length) return {U'?', 1};
    // The second byte's range rules out overlong forms, surrogates and code
    // points above U+10FFFF.
    unsigned char low = 0x80, high = 0xbf;
    if (first == 0xe0) low = 0xa0;
    if (first == 0xed) high = 0x9f;
    if (first == 0xf0) low = 0x90;
    if (first == 0xf4) high = 0x8f;
    char32_t code = first & (0x7f >> length);
    for (std::size_t at = 1; at < length; ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (at == 1 ? c < low || c > high : c < 0x80 || c > 0xbf) return {U'?', 1};
        code = (code << 6) | (c & 0x3f);
    }
    // A whole character that cannot be shown is one '?', in any locale.
    return {utf8 && wcwidth(wchar_t(code)) == 1 ? code : U'?', length};
}

int message_cells(std::string_view text) {
    if (!beyond_ascii(text)) return int(text.size());  // a cell for each byte
    const bool utf8 = utf8_locale();
    int cells = 0;
    for (; !text.empty(); ++cells) text.remove_prefix(message_unit(text, utf8).length);
    return cells;
}

std::size_t message_bytes(std::string_view text, int cells) {
    if (!beyond_ascii(text)) return std::min(text.size(), std::size_t(std::max(cells, 0)));
    const bool utf8 = utf8_locale();
    std::size_t bytes = 0;
    for (int cell = 0; cell < cells && bytes < text.size(); ++cell) {
        bytes += message_unit(text.substr(bytes), utf8).length;
    }
    return bytes;
}

void put_utf8(std::string& out, char32_t character) {
    if (character < 0x80) {
        out += char(character);
    } else if (character < 0x800) {
        out += char(0xc0 | (character >> 6));
        out += char(0x80 | (character & 0x3f));
    } else if (character < 0x10000) {
        out += char(0xe0 | (character >> 12));
        out += char(0x80 | ((character >> 6) & 0x3f));
        out += char(0x80 | (character & 0x3f));
    } else {
        out += char(0xf0 | (character >> 18));
        out += char(0x80 | ((character >> 12) & 0x3f));
        out += char(0x80 | ((character >> 6) & 0x3f));
        out += char(0x80 | (character & 0x3f));
    }
}

}  // namespace vux
