/*
 * Wraps libvterm as a screen that tests can read cell by cell, and compares it with the terminal
 * layer's own screen copy. Fed bytes are parsed as UTF-8. The reading helpers take each cell's
 * first code point and give it as ASCII, with '?' above 127, or encode it back into UTF-8. The
 * free functions build test text: standout marks characters with bit 7, random_screen_text mixes a
 * few letters with runs of standout, and first_difference looks for the first cell that disagrees.
 */
#include "support/vterm_screen.h"

#include <vterm.h>

#include "terminal/terminal.h"

namespace vux::test {

namespace {

// The cell starts zeroed, so if the lookup fills nothing the cell reads as empty.
VTermScreenCell cell_at(const VTermScreen* screen, int row, int column) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
    return cell;
}

}  // namespace

VtermScreen::VtermScreen(int rows_, int columns_)
    : rows(rows_), columns(columns_), terminal(vterm_new(rows_, columns_)) {
    vterm_set_utf8(terminal, 1);
    screen = vterm_obtain_screen(terminal);
    // The hard reset clears the screen and the terminal state before any bytes are fed.
    vterm_screen_reset(screen, 1);
}

VtermScreen::~VtermScreen() { vterm_free(terminal); }

void VtermScreen::feed(std::string_view bytes) {
    if (!bytes.empty()) vterm_input_write(terminal, bytes.data(), bytes.size());
}

void VtermScreen::resize(int rows_, int columns_) {
    rows = rows_;
    columns = columns_;
    vterm_set_size(terminal, rows, columns);
}

// Only the first code point is read, so any combining characters in the cell are ignored.
char VtermScreen::cell_char(int row, int column) const {
    uint32_t character = cell_at(screen, row, column).chars[0];
    if (character == 0) return ' ';
    return character < 128 ? static_cast<char>(character) : '?';
}

std::string VtermScreen::cell_text(int row, int column) const {
    const uint32_t character = cell_at(screen, row, column).chars[0];
    if (character == 0) return " ";
    std::string text;
    // Standard UTF-8 encoding; for example U+00E9 gives 0xc0|(0xe9>>6) = 0xc3 and 0x80|(0xe9&0x3f)
    // = 0xa9.
    if (character < 0x80) {
        text += char(character);
    } else if (character < 0x800) {
        text += {char(0xc0 | (character >> 6)), char(0x80 | (character & 0x3f))};
    } else if (character < 0x10000) {
        text += {char(0xe0 | (character >> 12)), char(0x80 | ((character >> 6) & 0x3f)), char(0x80 | (character & 0x3f))};
    } else {
        text += {char(0xf0 | (character >> 18)), char(0x80 | ((character >> 12) & 0x3f)),
                 char(0x80 | ((character >> 6) & 0x3f)), char(0x80 | (character & 0x3f))};
    }
    return text;
}

bool VtermScreen::cell_reverse(int row, int column) const {
    return cell_at(screen, row, column).attrs.reverse != 0;
}

std::string VtermScreen::row_text(int row) const {
    std::string text;
    for (int column = 0; column < columns; ++column) text += cell_char(row, column);
    return text;
}

std::string VtermScreen::row_utf8_trimmed(int row) const {
    std::string text;
    for (int column = 0; column < columns; ++column) text += cell_text(row, column);
    // An all-blank row makes find_last_not_of return npos, and npos + 1 wraps to 0, so the whole
    // row is erased and an empty string comes back.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string VtermScreen::row_text_trimmed(int row) const {
    std::string text = row_text(row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

CursorPosition VtermScreen::cursor() const {
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(terminal), &position);
    return CursorPosition{position.row, position.col};
}

std::string standout(std::string text) {
    // Setting bit 7 turns 'a' (0x61) into 0xe1; characters that already have bit 7 set stay as
    // they are.
    for (char& c : text) c = static_cast<char>(static_cast<unsigned char>(c) | 0x80);
    return text;
}

std::string random_screen_text(std::mt19937& engine, int max_length) {
    auto between = [&engine](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(engine);
    };
    // Indices 0 to 3 choose 'a', 'b', a blank or 'c'; the terminator is never chosen.
    static constexpr char letters[] = "ab c";
    // The length is drawn from 0 to max_length inclusive, so an empty text is possible.
    std::string result(static_cast<std::size_t>(between(0, max_length)), ' ');
    bool reverse = false;
    for (char& c : result) {
        // Before each character the standout state flips with a chance of one in ten, which gives
        // runs.
        if (between(0, 9) == 0) reverse = !reverse;
        c = static_cast<char>(letters[between(0, 3)] | (reverse ? 0x80 : 0));
    }
    return result;
}

std::string first_difference(const VtermScreen& terminal) {
    // The loops use the terminal layer's size, so the emulator must be at least that large for the
    // cell lookups to stay on its screen.
    for (int row = 0; row < screen_rows(); ++row) {
        for (int column = 0; column < screen_columns(); ++column) {
            const std::string character = screen_copy_cell(row, column);
            const bool reverse = screen_copy_standout(row, column);
            if (terminal.cell_text(row, column) != character ||
                terminal.cell_reverse(row, column) != reverse) {
                return "cell (" + std::to_string(row) + ", " + std::to_string(column) + "): copy '" +
                       character + (reverse ? "' reverse" : "'") + ", terminal row [" +
                       terminal.row_text(row) + "]";
            }
        }
    }
    // An empty string means every cell agrees in both character and reverse video.
    return "";
}

}  // namespace vux::test
