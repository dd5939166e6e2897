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

namespace {

// Gives the line back its name part, with room for a full line when the
// representations will not fit in the text as it is.
void start_window_line(WindowLine& line) {
    line.text.resize(window.representation_column, ' ');
}

// Appends one representation, growing the text once to a full line when it
// must grow at all.
bool add_representation(WindowLine& line, const std::string& representation) {
    if (line.text.size() + 2 + representation.size() > line.text.capacity())
        line.text.reserve(std::size_t(std::max(window.column_width, window.representation_column)));
    return append_representation(line.text, representation);
}

void finish_window_line(WindowLine& line, bool all_placed) {
    line.text[line.name_length] = all_placed ? ' ' : '*';
}

bool listed_binding(const KeyDefinition& def) { return has_keys(def) && has_representation(def); }

}  // namespace

// Newest binding first; a representation that does not fit is left out and
// the marker after the name says so.
void rebuild_window_line(int slot) {
    WindowLine& line = window.lines[slot];
    const int16_t code = window_slot_codes[slot];
    start_window_line(line);
    bool all_placed = true;
    for (int d = definition_count - 1; d >= 0; --d) {
        const KeyDefinition& def = definitions[d];
        if (def.code != code || !listed_binding(def)) continue;
        if (!add_representation(line, *def.representation)) all_placed = false;
    }
    finish_window_line(line, all_placed);
    line.changed = false;
}

// The same for every line marked changed, in one pass over the table: the
// first drawing changes them all. The empty slots, which share the code 0,
// go one by one. The lines stay marked for draw_window to write.
void rebuild_changed_window_lines() {
    constexpr int first_code = code_term_done, last_code = code_ignore;
    std::array<int8_t, last_code - first_code + 1> slot_of_code;
    slot_of_code.fill(-1);
    std::array<bool, window_line_count> in_pass{}, all_placed{};
    bool any = false;
    for (int slot = 0; slot < window_line_count; ++slot) {
        WindowLine& line = window.lines[slot];
        const int16_t code = window_slot_codes[slot];
        if (!line.changed || code < first_code || code > last_code) continue;
        if (code == 0) {
            rebuild_window_line(slot);
            line.changed = true;
            continue;
        }
        start_window_line(line);
        in_pass[slot] = all_placed[slot] = true;
        slot_of_code[code - first_code] = int8_t(slot);
        any = true;
    }
    if (!any) return;
    for (int d = definition_count - 1; d >= 0; --d) {
        const KeyDefinition& def = definitions[d];
        if (def.code < first_code || def.code > last_code) continue;
        const int slot = slot_of_code[def.code - first_code];
        if (slot < 0 || !listed_binding(def)) continue;
        if (!add_representation(window.lines[slot], *def.representation)) all_placed[slot] = false;
    }
    for (int slot = 0; slot < window_line_count; ++slot)
        if (in_pass[slot]) finish_window_line(window.lines[slot], all_placed[slot]);
}

}  // namespace vux
