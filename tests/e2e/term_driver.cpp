// Drives the terminal layer on its own, for the end-to-end tests of keyboard
// input, console modes and signals.
//
//   term_driver console LOG  console modes only: shows "ready" (reverse video from then on),
//                            then every key result on the screen and, one per line,
//                            in LOG; ends after 'q' or three -1 in a row
//   term_driver screen       the whole terminal layer: term_start, a few texts,
//                            the last key results on row 2; ends after 'q'
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "terminal/terminal.h"

namespace {

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(std::size_t(n));
    }
}

// A key as one word: a byte as its number, an extended key as "e" and its scan
// code, the other kinds by name.
std::string word(const vux::Key& key) {
    switch (key.kind) {
        case vux::KeyKind::byte: return std::to_string(key.code);
        case vux::KeyKind::extended: return "e" + std::to_string(key.code);
        case vux::KeyKind::character: return "char";
        case vux::KeyKind::no_pc_code: return "none";
        case vux::KeyKind::prefix_byte: return "255";
        case vux::KeyKind::resized: return "resized";
        case vux::KeyKind::end_of_input: break;
    }
    return "end";
}

// Reads keys until 'q', or until end of input has been reported three times.
template <typename Show>
void read_keys(int log, Show show) {
    for (int ends = 0; ends < 3;) {
        const vux::Key key = vux::term_read_key();
        ends = key.kind == vux::KeyKind::end_of_input ? ends + 1 : 0;
        if (log >= 0) write_all(log, word(key) + "\n");
        show(word(key));
        if (vux::is_byte_key(key, 'q')) return;
    }
}

int console_mode(const char* log_path) {
    const int log = log_path ? open(log_path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644) : -1;
    if (!vux::console_begin()) return 1;
    write_all(1, "\033[7mready\r\n");  // standout stays on: a signal must turn it off
    read_keys(log, [](const std::string& key) { write_all(1, key + " "); });
    vux::console_end();
    write_all(1, "\r\ndone\r\n");
    return 0;
}

int screen_mode() {
    int rows = 0, columns = 0;
    const int code = vux::term_start(rows, columns);
    if (code != vux::start_ok) {
        std::fprintf(stderr, "term_start: %d\n", code);
        return 1;
    }
    const std::string size = std::to_string(rows) + " x " + std::to_string(columns);
    vux::term_put_text(0, 0, 0, size.c_str());
    std::string standout = "keys:";
    for (char& c : standout) c = char(c | 0x80);
    vux::term_put_text(1, 1, 0, standout.c_str());
    std::string shown;
    read_keys(-1, [&](const std::string& key) {
        shown += key + " ";
        if (shown.size() > std::size_t(columns) - 1) shown.erase(0, shown.size() - (columns - 1));
        vux::term_put_text(2, 2, 0, shown.c_str());
        vux::term_sync(3, 0);
    });
    vux::term_end();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    vux::install_signal_handlers();
    const std::string_view mode = argc > 1 ? argv[1] : "screen";
    if (mode == "console") return console_mode(argc > 2 ? argv[2] : nullptr);
    if (mode == "screen") return screen_mode();
    std::fprintf(stderr, "usage: term_driver console LOG | screen\n");
    return 2;
}
