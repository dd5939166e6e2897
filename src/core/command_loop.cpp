// The command loop: one command per line on the message line, and the three
// commands that work on one operation's bindings.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "core/core.h"
#include "dialogue/dialogue.h"
#include "keyfile/keyfile.h"
#include "screen/screen.h"
#include "terminal/terminal.h"

namespace vux {

namespace {

// What a typed line asks for, once its prefix character has been taken off.
enum class CommandKind { define, show, remove };

struct Command {
    CommandKind kind = CommandKind::define;
    std::string word;  // without its prefix
};

Command parse_command(std::string_view text) {
    Command command;
    if (!text.empty() && (text.front() == '=' || text.front() == '-')) {
        command.kind = text.front() == '=' ? CommandKind::show : CommandKind::remove;
        text.remove_prefix(1);
    }
    command.word = std::string(text);
    return command;
}

bool is_protected(const Operation& operation) {
    return operation.code == code_interrupt || operation.code == code_suspend;
}

// The operation a typed word names: only those with a line in the window count.
// A word too long to be bracketed in the message buffer names none.
const Operation* named_operation(const std::string& word) {
    if (!format_message("[%s]", word.c_str())) return nullptr;
    const Operation* operation = find_operation(message_buffer);
    if (operation == nullptr || !operation->listed) return nullptr;
    return operation;
}

// A listed name always fits the text; a word that did not would name nothing.
void refuse_change(const std::string& word) {
    if (!format_message("*** you are not allowed to change \"%s\"", word.c_str())) {
        show_message("*** unknown operation name", 0);
        return;
    }
    show_message(message_buffer, 0);
}

// The banner stays until the first command has been typed, then scrolls away.
std::string read_command(bool first_prompt, int banner_rows) {
    if (first_prompt) {
        std::string text = ask("Enter operation [? for help]: ");
        drop_banner(banner_rows);
        return text;
    }
    prepare_prompt();
    return ask("Enter operation: ");
}

}  // namespace

void command_loop() {
    show_banner();
    const int banner_rows = layout.message_row;
    place_window(banner_rows);
    draw_window(layout.window_top);
    bool first_prompt = true;
    for (;;) {
        // The last command may have changed a terminal string or a binding.
        prepare_signal_strings();
        prepare_hangup_save();
        // A copy: the key buffer that holds the line is reused by key capture.
        const std::string text = read_command(first_prompt, banner_rows);
        // The definitions as the start left them, before the first command.
        if (first_prompt && !(text.empty() && term_input_ended())) remember_definitions_at_start();
        first_prompt = false;
        if (text.empty()) {
            if (term_input_ended()) return;  // no more commands can come: leave unsaved
            continue;
        }
        if (text == "?") {
            show_help();
            continue;
        }
        const Command command = parse_command(text);
        if (command.word == "q" || command.word == "quit") {
            if (command.kind != CommandKind::remove) write_key_definitions();
            return;
        }
        if (command.word == "init") {
            next_message_row();
            send_term_init();
            continue;
        }
        const Operation* operation = named_operation(command.word);
        if (operation == nullptr) {
            show_message("*** unknown operation name", 0);
            continue;
        }
        if (command.kind != CommandKind::show && is_protected(*operation)) {
            refuse_change(command.word);
            continue;
        }
        switch (command.kind) {
            case CommandKind::show: show_command(*operation); break;
            case CommandKind::remove: remove_command(*operation); break;
            case CommandKind::define: define_command(*operation); break;
        }
    }
}

void define_command(const Operation& operation) {
    clear_message_line();
    const std::optional<CapturedSequence> captured = get_key_sequence(&operation);
    if (!captured || captured->keys.empty()) return;
    std::string representation = captured->representation;
    // Terminal strings are any bytes, so their names need not read well: ask.
    if (operation.code == code_term_init || operation.code == code_term_done)
        representation = get_representation(representation, captured->keys, operation.code);
    if (!define_binding(operation.code, operation.name, captured->keys, representation))
        show_message("*** Sorry, can't remember more key definitions", 0);
    draw_window(layout.window_top);
}

void show_command(const Operation& operation) {
    clear_message_line();
    std::snprintf(message_buffer, message_buffer_size, "Showing the bindings for %s (%s):",
                  operation.name, operation.description);
    show_message(message_buffer, 0);
    for (const std::string& shown : representations_newest_first(operation.code))
        show_message(shown.c_str(), 0);
}

// A terminal string is output, not a key: removing it takes the string away
// and touches no binding. Each key binding taken away is recorded by a
// cancelling [ignore] definition when the table has room for it; without room
// the key definitions file records the removal all the same (from the built-in
// table; a binding of the session simply is not written), so nothing is lost
// and there is nothing to complain of.
void remove_command(const Operation& operation) {
    for (int i = 0; i < definition_count; ++i) {  // the count grows as removals are recorded
        KeyDefinition& definition = definitions[i];
        if (definition.code != operation.code || !has_keys(definition)) continue;
        if (definition.code > 0 && definition_count < definition_capacity) {
            const std::string keys = *definition.keys;
            const std::optional<std::string> representation = definition.representation;
            define_binding(code_cancelling_ignore, "[ignore]", keys, representation);
        }
        take_binding_away(definition);
    }
    draw_window(layout.window_top);
    clear_message_line();
}

}  // namespace vux
