// The bindings window's lines: one per slot, rebuilt only when marked changed.
#include <algorithm>

#include "bindings/bindings.h"
#include "screen/screen.h"

namespace vux {

// Operation code of each slot, left and right column in turn; 0 is an empty slot.
const std::array<int16_t, window_line_count> window_slot_codes{
    1,  2,  3,  4,  5,  6,  8,  9,  11, 12, 13, 14, 7,  0,  21,
    22, 15, 16, 18, 20, 24, 25, 10, 23, 27, 26, -1, -2, 255, 0,
};

WindowState window;

int set_up_window(int last_column) {
    window.column_width = (last_column - 1) / 2;
    std::size_t longest = 0;
    for (int i = 0; i < window_line_count; ++i) {
        WindowLine& line = window.lines[i];
        const int16_t code = window_slot_codes[i];
        const char* name = "";
        for (int d = 0; d < definition_count; ++d) {
            if (definitions[d].code == code && code != 0) {
                name = definitions[d].name;
                break;
            }
        }
        line.text = name;
        line.name_length = int(line.text.size());
        longest = std::max(longest, line.text.size());
        line.changed = true;
        mark_operation_listed_as(code, name);
    }
    window.representation_column = int(longest) + 2;
    for (WindowLine& line : window.lines) line.text.resize(window.representation_column, ' ');
    return (window_line_count + 1) / 2;
}

void mark_window_line(int16_t code) {
    for (WindowLine& line : window.lines) {
        if (window_slot_codes[&line - window.lines.data()] == code) {
            line.changed = true;
            return;
        }
    }
}

void mark_all_window_lines() {
    for (WindowLine& line : window.lines) line.changed = true;
}

bool append_representation(std::string& text, const std::string& representation) {
    const std::size_t separator =
        text.size() > std::size_t(window.representation_column) ? 2 : 0;
    if (text.size() + separator + representation.size() > std::size_t(window.column_width))
        return false;
    if (separator) text += ", ";
    text += representation;
    return true;
}

// Newest binding first; a representation that does not fit is left out and
// the marker after the name says so.
void rebuild_window_line(int slot) {
    WindowLine& line = window.lines[slot];
    const int16_t code = window_slot_codes[slot];
    line.text.resize(window.representation_column, ' ');
    bool all_placed = true;
    for (int d = definition_count - 1; d >= 0; --d) {
        const KeyDefinition& def = definitions[d];
        if (def.code != code || !has_keys(def) || !has_representation(def)) continue;
        if (!append_representation(line.text, *def.representation)) all_placed = false;
    }
    line.text[line.name_length] = all_placed ? ' ' : '*';
    line.changed = false;
}

}  // namespace vux
