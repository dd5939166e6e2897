// Cursor moves by cost: the bytes of the sequences, the pen, and for each move
// the cheapest of an absolute address, a carriage return, a vertical and a
// horizontal step, each priced by writing it into a Bytes that only counts.
#include <algorithm>
#include <cstdlib>

#include "render/render_parts.h"
#include "terminfo/terminfo.h"

namespace vux {

// ---- Bytes ---------------------------------------------------------------------------

void put(Bytes& out, char byte) {
    ++out.count;
    if (out.text != nullptr) *out.text += byte;
}

void put(Bytes& out, std::string_view bytes) {
    out.count += bytes.size();
    if (out.text != nullptr) out.text->append(bytes);
}

void put_repeated(Bytes& out, int count, char byte) {
    out.count += std::size_t(count);
    if (out.text != nullptr) out.text->append(std::size_t(count), byte);
}

// ECMA-48's form is made in place (the renderer prices thousands of moves per
// update); any other goes through the terminfo library.
void put_capability(Bytes& out, Cap cap, int first, int second) {
    const Capability& c = capability(cap);
    if (c.parameters == 0 || c.text.empty()) {
        put(out, c.text);
        return;
    }
    if (!c.standard) {
        static std::string formatted;  // kept for its memory
        formatted.clear();
        append_capability(formatted, cap, first, second);
        put(out, formatted);
        return;
    }
    if (out.text == nullptr) {
        out.count += capability_short_form_length(c, first, second);
        return;
    }
    put(out, capability_short_form(c, first, second).text());
}

bool has_steps(Cap many, Cap one) { return has(many) || has(one); }

void put_repeated_capability(Bytes& out, Cap cap, int count) {
    const std::string& text = capability(cap).text;
    if (out.text == nullptr) {
        out.count += text.size() * std::size_t(std::max(count, 0));
        return;
    }
    for (int step = 0; step < count; ++step) put(out, text);
}

void put_steps(Bytes& out, Cap many, Cap one, int count) {
    if (count <= 0) return;
    if ((count == 1 && has(one)) || !has(many)) {
        put_repeated_capability(out, one, count);
        return;
    }
    put_capability(out, many, count);
}

// ---- The pen ---------------------------------------------------------------------------

void put_character(Bytes& out, const Cell& cell) {
    if (cell.character < 0x80) {
        put(out, char(cell.character));
        return;
    }
    out.count += utf8_length(cell.character);
    if (out.text != nullptr) put_utf8(*out.text, cell.character);
}

void use_attribute(Bytes& out, Pen& pen, int attribute) {
    if (pen.attribute == attribute) return;
    if (attribute == reverse) {
        put(out, capability(Cap::smso).text);
    } else {
        put(out, capability(has(Cap::rmso) ? Cap::rmso : Cap::sgr0).text);
    }
    pen.attribute = attribute;
}

void settle_wrap(Pen& pen) {
    if (!pen.wrap) return;
    pen.wrap = false;
    pen.column = unknown;
}

namespace {

// ---- Moves ------------------------------------------------------------------------------

enum class Way {
    stay,     // the cursor is there: nothing to send
    wrap,     // the character written next wraps there: nothing to send
    address,  // CUP
    steps,    // a carriage return, a vertical and a horizontal step, each optional
};

enum class Vertical { none, row_address, up, down, line_feeds };
enum class Horizontal { none, column_address, right, left, backspaces, rewrite };

// One way to bring the cursor to a cell; each kind of step is tried in the
// order of its enum, and a later one is taken only when it costs less.
struct Move {
    Way way = Way::stay;
    bool detour = false;  // an address of another row first (see plan_move)
    bool return_first = false;  // a carriage return before the address (see plan_move)
    bool carriage_return = false;
    Vertical vertical = Vertical::none;
    Horizontal horizontal = Horizontal::none;
    int cost = 0;
};

void put_address(Bytes& out, int row, int column) { put_capability(out, Cap::cup, row, column); }

// The row reached first when the cursor must leave its cell on a one-column screen.
int detour_row(int row) { return row == 0 ? 1 : row - 1; }

// Whether the terminal has what a step sends.
bool possible(Vertical step) {
    switch (step) {
        case Vertical::row_address: return has(Cap::vpa);
        case Vertical::up: return has_steps(Cap::cuu, Cap::cuu1);
        case Vertical::down: return has(Cap::cud);
        case Vertical::line_feeds: return has(Cap::cud1);
        case Vertical::none: break;
    }
    return true;
}

bool possible(Horizontal step) {
    switch (step) {
        case Horizontal::column_address: return has(Cap::hpa);
        case Horizontal::right: return has_steps(Cap::cuf, Cap::cuf1);
        case Horizontal::left: return has(Cap::cub);
        case Horizontal::backspaces: return has(Cap::cub1);
        case Horizontal::rewrite: case Horizontal::none: break;
    }
    return true;
}

void put_vertical(Bytes& out, Vertical step, int from, int to) {
    switch (step) {
        case Vertical::row_address: put_capability(out, Cap::vpa, to); break;
        case Vertical::up: put_steps(out, Cap::cuu, Cap::cuu1, from - to); break;
        case Vertical::down: put_capability(out, Cap::cud, to - from); break;
        case Vertical::line_feeds: put_repeated_capability(out, Cap::cud1, to - from); break;
        case Vertical::none: break;
    }
}

void put_horizontal(const RenderContext& context, Bytes& out, Horizontal step, int row, int from, int to) {
    switch (step) {
        case Horizontal::column_address: put_capability(out, Cap::hpa, to); break;
        case Horizontal::right: put_steps(out, Cap::cuf, Cap::cuf1, to - from); break;
        case Horizontal::left: put_capability(out, Cap::cub, from - to); break;
        case Horizontal::backspaces: put_repeated_capability(out, Cap::cub1, from - to); break;
        case Horizontal::rewrite: {
            const Cell* cells = context.want[row];
            if (out.text == nullptr) {  // priced: the characters' bytes
                for (int column = from; column < to; ++column) out.count += utf8_length(cells[column].character);
                break;
            }
            for (int column = from; column < to; ++column) put_character(out, cells[column]);
            break;
        }
        case Horizontal::none: break;
    }
}

int vertical_cost(Vertical step, int from, int to) {
    if (!possible(step)) return impossible;
    Bytes counter;
    put_vertical(counter, step, from, to);
    return int(counter.count);
}

int horizontal_cost(const RenderContext& context, Horizontal step, int row, int from, int to) {
    if (!possible(step)) return impossible;
    Bytes counter;
    put_horizontal(context, counter, step, row, from, to);
    return int(counter.count);
}

// The column the horizontal step of a move starts from (unknown allowed).
int column_after_vertical(const RenderContext& context, const Pen& pen, const Move& move) {
    if (move.carriage_return) return 0;
    if (move.vertical == Vertical::line_feeds && context.line_feed_returns && capability(Cap::cud1).text == "\n")
        return 0;
    return pen.column;
}

void put_carriage_return(Bytes& out) { put(out, capability(Cap::cr).text); }

int carriage_return_cost() {
    if (!has(Cap::cr)) return impossible;
    Bytes counter;
    put_carriage_return(counter);
    return int(counter.count);
}

void put_move(const RenderContext& context, Bytes& out, const Pen& pen, const Move& move, int row, int column) {
    if (move.way == Way::address) {
        if (move.detour) put_address(out, detour_row(row), 0);
        if (move.return_first) put_carriage_return(out);
        put_address(out, row, column);
        return;
    }
    if (move.way != Way::steps) return;
    if (move.carriage_return) put_carriage_return(out);
    put_vertical(out, move.vertical, pen.row, row);
    put_horizontal(context, out, move.horizontal, row, column_after_vertical(context, pen, move), column);
}

int cost_of(const RenderContext& context, const Pen& pen, const Move& move, int row, int column) {
    Bytes counter;
    put_move(context, counter, pen, move, row, column);
    return int(counter.count);
}

// The copy's cells row[from..to) are written with the pen's attribute as they are.
bool same_attribute(const RenderContext& context, int row, int from, int to, int attribute) {
    if (attribute == unknown) return false;
    const Cell* cells = context.want[row];
    for (int column = from; column < to; ++column) {
        if (attribute_of(cells[column]) != attribute) return false;
    }
    return true;
}

// A step of a move and what it sends.
template <typename Step>
struct Priced {
    Step step;
    int cost = 0;
};

Priced<Vertical> cheapest_vertical(const Pen& pen, int row) {
    Priced<Vertical> best{Vertical::row_address, vertical_cost(Vertical::row_address, pen.row, row)};
    const Vertical others[] = {row < pen.row ? Vertical::up : Vertical::down, Vertical::line_feeds};
    for (Vertical step : others) {
        if (step == Vertical::line_feeds && row < pen.row) continue;
        int cost = vertical_cost(step, pen.row, row);
        if (cost < best.cost) best = {step, cost};
    }
    return best;
}

// The cheapest horizontal step from `from` (unknown allowed) to `to` on `row`.
Priced<Horizontal> cheapest_horizontal(const RenderContext& context, int row, int from, int to, int attribute,
                                       Passing passing) {
    if (from == to) return {Horizontal::none, 0};
    Priced<Horizontal> best{Horizontal::column_address,
                            horizontal_cost(context, Horizontal::column_address, row, from, to)};
    if (from == unknown) return best;
    const bool may_rewrite = passing == Passing::cells_right;
    const Horizontal others[2] = {to > from ? Horizontal::right : Horizontal::left,
                                  to > from ? Horizontal::rewrite : Horizontal::backspaces};
    for (Horizontal step : others) {
        if (step == Horizontal::rewrite &&
            (!may_rewrite || to - from >= best.cost || !same_attribute(context, row, from, to, attribute))) {
            continue;
        }
        int cost = horizontal_cost(context, step, row, from, to);
        if (cost < best.cost) best = {step, cost};
    }
    return best;
}

// The fewest bytes a capability can send for a move: ESC [ and the final byte
// for a standard one; `impossible` when it is missing; 0 (no bound) for a
// parameterized one of another form.
int fewest_bytes(Cap cap) {
    const Capability& c = capability(cap);
    if (c.text.empty()) return impossible;
    if (c.parameters == 0) return int(c.text.size());
    return c.standard ? 3 : 0;
}

// The fewest bytes any horizontal step from `from` (unknown allowed) to `to`
// can send: a move that cannot cost less than the best found is not priced.
int horizontal_floor(int from, int to) {
    if (from == to) return 0;
    const int address = fewest_bytes(Cap::hpa);
    if (from == unknown) return address;
    if (to > from) return std::min({address, fewest_bytes(Cap::cuf), fewest_bytes(Cap::cuf1), to - from});
    const int backspaces = has(Cap::cub1) ? int(capability(Cap::cub1).text.size()) * (from - to) : impossible;
    return std::min({address, fewest_bytes(Cap::cub), backspaces});
}

// A short step to the right along the row, over cells that are right and in
// the pen's attribute, costs their bytes written again. When that is fewer
// than any address or step can send, writing them again is the cheapest move,
// found without pricing the others; 0 when that cannot be told this way.
int cheap_rewrite(const RenderContext& context, const Pen& pen, int row, int column, Passing passing) {
    if (pen.row != row || pen.wrap || pen.column == unknown || column <= pen.column ||
        passing != Passing::cells_right) {
        return 0;
    }
    const Cell* cells = context.want[row];
    int bytes = 0;
    for (int at = pen.column; at < column; ++at) {
        if (attribute_of(cells[at]) != pen.attribute) return 0;
        bytes += int(utf8_length(cells[at].character));
    }
    // A carriage return first costs a byte more than writing from column 0.
    return bytes < context.fewest_move_right ? bytes : 0;
}

// The cheapest way from the pen to (row, column).
Move plan_move(const RenderContext& context, const Pen& pen, int row, int column, Then then, Passing passing) {
    const bool on_the_cell = pen.row == row && pen.column == column;
    if (on_the_cell && (!pen.wrap || then == Then::rest)) return Move{};
    if (const int bytes = cheap_rewrite(context, pen, row, column, passing); bytes > 0) {
        Move move{Way::steps};
        move.horizontal = Horizontal::rewrite;
        move.cost = bytes;
        return move;
    }
    if (then == Then::write && pen.wrap && column == 0 && row == pen.row + 1 && row < context.rows) {
        return Move{Way::wrap};
    }
    // Some terminals (libvterm) keep a pending wrap through a move that leaves
    // the cursor where it is: the cursor must really leave the cell. With one
    // column, only an address of another row does; otherwise a carriage return.
    const bool must_leave = pen.row != unknown && pen.wrap && on_the_cell;
    Move best{Way::address};
    best.detour = must_leave && context.columns == 1 && context.rows > 1;
    best.cost = cost_of(context, pen, best, row, column);
    if (pen.row == unknown || (must_leave && context.columns == 1)) return best;
    if (must_leave) best.cost = impossible;
    const Move leaving = best;
    // The vertical step is the same with a carriage return or without.
    Priced<Vertical> vertical{Vertical::none};
    bool vertical_priced = row == pen.row;
    // After a pending wrap only a carriage return or an address is safe.
    for (bool carriage_return : {false, true}) {
        if (!carriage_return && pen.wrap) continue;
        if (carriage_return && pen.column == 0 && !pen.wrap) continue;
        Move move{Way::steps};
        move.carriage_return = carriage_return;
        // The horizontal step costs nothing or more: a move whose return and
        // vertical step already cost as much as the best is never taken.
        const int return_cost = carriage_return ? carriage_return_cost() : 0;
        if (return_cost >= best.cost) continue;
        if (!vertical_priced) {
            vertical = cheapest_vertical(pen, row);
            vertical_priced = true;
        }
        if (return_cost + vertical.cost >= best.cost) continue;
        move.vertical = vertical.step;
        const int from = column_after_vertical(context, pen, move);
        if (return_cost + vertical.cost + horizontal_floor(from, column) >= best.cost) continue;
        const Priced<Horizontal> horizontal = cheapest_horizontal(context, row, from, column, pen.attribute, passing);
        move.horizontal = horizontal.step;
        // What put_move sends: the return, then the two steps.
        move.cost = return_cost + vertical.cost + horizontal.cost;
        if (move.cost < best.cost) best = move;
    }
    // A terminal without relative moves or a column address leaves the cell by
    // an address of another row, or by a carriage return first.
    if (best.cost >= impossible && must_leave) {
        best = leaving;
        if (context.rows > 1) {
            best.detour = true;
        } else {
            best.return_first = true;
        }
        best.cost = cost_of(context, pen, best, row, column);
    }
    return best;
}

}  // namespace

int fewest_move_right_bytes() {
    return std::min({fewest_bytes(Cap::cup), fewest_bytes(Cap::hpa), fewest_bytes(Cap::cuf), fewest_bytes(Cap::cuf1)});
}

void move_to(const RenderContext& context, Bytes& out, Pen& pen, int row, int column, Then then,
             Passing passing) {
    const Move move = plan_move(context, pen, row, column, then, passing);
    if (move.way == Way::stay) return;
    put_move(context, out, pen, move, row, column);
    pen.row = row;
    pen.column = column;
    pen.wrap = false;
}

int move_cost(const RenderContext& context, const Pen& pen, int row, int column, Then then, Passing passing) {
    return plan_move(context, pen, row, column, then, passing).cost;
}

void move_to_row(const RenderContext& context, Bytes& out, Pen& pen, int row) {
    int column = pen.column != unknown && !pen.wrap ? pen.column : 0;
    if (move_cost(context, pen, row, 0, Then::other, Passing::cells_unknown) <=
        move_cost(context, pen, row, column, Then::other, Passing::cells_unknown)) {
        column = 0;
    }
    move_to(context, out, pen, row, column, Then::other, Passing::cells_unknown);
}

}  // namespace vux
