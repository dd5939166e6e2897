// The two help pages shown for "?", with the pause between them.
#include <array>
#include <cstdio>
#include <cstring>

#include "core/core.h"
#include "screen/screen.h"
#include "terminal/terminal.h"

namespace vux {

namespace {

// The commands that command_loop accepts, shown before the pause.
constexpr std::array<const char*, 6> help_page_1{
    " name: (re)define binding for \"name\",",
    "-name: remove all the bindings for \"name\"",
    "=name: show all the bindings for \"name\"",
    " quit: exit this program, saving the changes",
    "-quit: exit this program",
    " init: send term-init string to screen",
};

// The fourth message names the interrupt character; it is formatted when shown.
constexpr std::array<const char*, 6> help_page_2{
    "    While (re)defining a binding, the program will ask you to enter a key sequence; end it "
    "with [RETURN].",
    "If you want [RETURN] in your binding, enclose the whole binding with single or double quotes.",
    "    [term-init] and [term-done] are the names for the strings that should be sent to the "
    "screen upon startup and exit, respectively (for programming function keys or setting "
    "background colours etc).",
    "    This program will not allow you to use your interrupt character (%s) in any keybinding, "
    "since the VUX system always binds this to %s.",
    "You can use this idiosyncrasy to cancel a binding while typing by including your interrupt "
    "character.",
    "   The space in the window above sometimes isn't sufficient to show all the bindings. You "
    "will recognize this situation by a marker ('*') after the name. Hence the option '=name'.",
};
// The index of the one entry with two %s slots, for the interrupt character's representation and
// the operation name; show_page_2 formats only this entry.
constexpr std::size_t interrupt_message = 3;

constexpr const char* help_pause_prompt = "Press [SPACE] to continue, [RETURN] to exit help";

void show_page(const std::array<const char*, 6>& page) {
    for (const char* text : page) show_message(text, 0);
}

void show_page_2() {
    // Every other entry is shown as written, so a % in those texts is not expanded.
    for (std::size_t i = 0; i < help_page_2.size(); ++i) {
        if (i != interrupt_message) {
            show_message(help_page_2[i], 0);
            continue;
        }
        // The array converts to a string that ends at its zero byte, so only the one interrupt key
        // is named; snprintf cuts the text at the buffer size.
        std::snprintf(message_buffer, message_buffer_size, help_page_2[i],
                      sequence_representation(interrupt_character).c_str(), "[interrupt]");
        show_message(message_buffer, 0);
    }
}

}  // namespace

// Page two appears only when the pause ends with space; any other ending clears the message line
// and leaves help after page one.
void show_help() {
    clear_message_line();
    show_page(help_page_1);
    if (pause_for_key(help_pause_prompt, PauseRow::below_messages, true) != PauseEnd::space) {
        clear_message_line();
        return;
    }
    clear_message_line();
    show_page_2();
}

}  // namespace vux
