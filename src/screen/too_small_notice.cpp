// What a window too small for the program says while it waits to grow: the
// size it has now is the one fact worth seeing, so the wording shortens and
// wraps until the notice fits.
#include <string>
#include <string_view>
#include <vector>

#include "screen/screen.h"

namespace vux {

namespace {

// `text` broken after the last blank that fits `width`, or hard inside a word
// longer than that.
std::vector<std::string> wrapped(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    while (text.size() > width) {
        std::size_t cut = text.rfind(' ', width);
        const bool at_blank = cut != std::string_view::npos && cut > 0;
        if (!at_blank) cut = width;
        lines.emplace_back(text.substr(0, cut));
        text.remove_prefix(at_blank ? cut + 1 : cut);
    }
    lines.emplace_back(text);
    return lines;
}

}  // namespace

std::vector<std::string> too_small_notice(int rows, int columns) {
    const std::string now = std::to_string(rows) + "x" + std::to_string(columns);
    const std::string needed = std::to_string(minimum_screen_rows) + "x" + std::to_string(minimum_screen_columns);
    const std::string wordings[] = {
        "Screen too small: needs at least " + needed + ", now " + now,
        "Too small: " + now + ", needs " + needed,
        now,
    };
    // The last column stays empty, as on the message line: the cursor waits there.
    const std::size_t width = columns > 1 ? std::size_t(columns - 1) : 1;
    std::vector<std::string> lines;
    for (const std::string& wording : wordings) {
        lines = wrapped(wording, width);
        if (lines.size() <= std::size_t(rows > 0 ? rows : 1)) break;
    }
    return lines;
}

}  // namespace vux
