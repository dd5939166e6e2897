// The screen's kind and size as SCREEN asks for them, and the terminal's size.
#include <sys/ioctl.h>

#include <string_view>

#include "terminfo/terminfo.h"

namespace vux {

namespace {

struct KindKeyword {
    char first;
    ScreenKind kind;
    std::string_view keyword;
};
// The first character fixes the kind and the case of the rest of the keyword.
constexpr KindKeyword kind_keywords[] = {
    {'a', ScreenKind::ansi, "ansi"},
    {'A', ScreenKind::ansi, "ANSI"},
    {'b', ScreenKind::bios, "bios"},
    {'B', ScreenKind::bios, "BIOS"},
};

const char* skip_blanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// Digits as a number, held at a ceiling far above any usable size; none gives 0.
int read_number(const char*& p) {
    constexpr int ceiling = 1'000'000'000;
    int number = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        number = number >= ceiling / 10 ? ceiling : number * 10 + (*p - '0');
    }
    return number;
}

const KindKeyword* find_kind_keyword(char first) {
    for (const KindKeyword& entry : kind_keywords) {
        if (entry.first == first) return &entry;
    }
    return nullptr;
}

// Size of the terminal on fd, if it is a terminal that knows its size.
bool terminal_size(int fd, VideoSize& size) {
    winsize window{};
    if (ioctl(fd, TIOCGWINSZ, &window) != 0 || window.ws_row == 0 || window.ws_col == 0) {
        return false;
    }
    size.rows = window.ws_row;
    size.columns = window.ws_col;
    return true;
}

}  // namespace

VideoSize video_screen_size() {
    VideoSize size;
    if (!terminal_size(1, size) && !terminal_size(0, size)) size = VideoSize{};
    return size;
}

// Reads a value of SCREEN: a leading part of the keyword, then up to two numbers.
ScreenRequest read_screen_value(const char* value) {
    ScreenRequest request;
    if (value == nullptr) return request;
    const char* p = skip_blanks(value);
    if (*p == '\0') return request;
    const KindKeyword* keyword = find_kind_keyword(*p);
    if (keyword == nullptr) {
        request.valid = false;
        return request;
    }
    request.kind = keyword->kind;
    for (std::size_t i = 0; i < keyword->keyword.size() && *p == keyword->keyword[i]; ++i) ++p;
    p = skip_blanks(p);
    request.rows = read_number(p);
    p = skip_blanks(p);
    request.columns = read_number(p);
    p = skip_blanks(p);
    request.valid = *p == '\0';
    return request;
}

// The size a valid request gives: the terminal's in BIOS mode, 25 x 80 in ANSI
// mode, and the numbers it states over either.
VideoSize requested_size(const ScreenRequest& request) {
    VideoSize size;  // 25 x 80
    if (request.kind == ScreenKind::bios) size = video_screen_size();
    if (request.rows > 0) size.rows = request.rows;
    if (request.columns > 0) size.columns = request.columns;
    return size;
}

}  // namespace vux
