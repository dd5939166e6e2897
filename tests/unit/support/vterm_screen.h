// A terminal emulator for tests: the bytes a program sends go in, and what a
// VT terminal would show comes out, cell by cell.
#pragma once

#include <ostream>
#include <random>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace vux::test {

struct CursorPosition {
    int row = 0;
    int column = 0;
    bool operator==(const CursorPosition&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const CursorPosition& position) {
    return out << "(" << position.row << ", " << position.column << ")";
}

struct VtermScreen {
    VtermScreen(int rows, int columns);
    ~VtermScreen();
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    void feed(std::string_view bytes);
    void resize(int rows, int columns);  // as a terminal window does; its cells are then unknown
    char cell_char(int row, int column) const;  // ' ' for an empty cell
    std::string cell_text(int row, int column) const;  // the cell's character in UTF-8
    bool cell_reverse(int row, int column) const;
    std::string row_text(int row) const;          // every cell of the row
    std::string row_text_trimmed(int row) const;  // without trailing blanks
    std::string row_utf8_trimmed(int row) const;  // every character in UTF-8, without trailing blanks
    CursorPosition cursor() const;

    int rows;
    int columns;
    VTerm* terminal;
    VTermScreen* screen;
};

// The text with bit 7 set on every character: shown in reverse video.
std::string standout(std::string text);

// A screen text of up to max_length characters from few letters and blanks, with
// runs of standout, so that new text often shares a prefix with the old.
std::string random_screen_text(std::mt19937& engine, int max_length);

// Every cell of the terminal layer's screen copy against the emulator, character
// and reverse video; a description of the first difference, or an empty string.
std::string first_difference(const VtermScreen& terminal);

}  // namespace vux::test
