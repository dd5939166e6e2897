// The keyboard protocol. The questions asked
// when the terminal is first taken, the forms of the terminal's answers and what
// each means, whether an answer is still outstanding, and how long a split
// answer and the last one at the end are waited for.
#pragma once

#include <string_view>

#include "input/input.h"

namespace vux {

// What the answers chose; the console switches it on with the key modes and off
// on every way it gives the terminal back.
enum class KeyboardProtocol : int {
    legacy = 0,      // no answer yet, or none: the keys' legacy forms only
    kitty = 1,       // kitty's answer came first
    other_keys = 2,  // the device attributes came with no kitty answer before them: modifyOtherKeys
};
constexpr int keyboard_protocol_count = 3;
std::string_view protocol_on(KeyboardProtocol protocol);
std::string_view protocol_off(KeyboardProtocol protocol);

// An answer's control sequence, ESC [ marker ... final, as the decoder read it:
// what it means (none: a reply nobody asked for, dropped all the same).
// `plain`: at most one number, with no colon parts.
TerminalReply answer_meaning(char marker, char final, bool plain);

// The questions, for the first time the terminal is taken (empty afterwards);
// from then on their answer is outstanding.
std::string_view take_keyboard_questions();
// The decoder took an answer out of the input: the protocol the console is to
// switch on, the first time an answer chooses one (legacy: none).
KeyboardProtocol keyboard_answer_taken(TerminalReply reply);
// Whether the console switched the chosen protocol on; until it has, a later
// answer chooses again.
void keyboard_protocol_switched(bool switched);
// How long after its last byte, which came `since_last_byte_ms` ago, the keyboard
// waits for the rest of `pending` when it may be an answer cut by a slow link
// (a lone ESC, ESC [, or part of the parameters); 0 when it cannot be one or no
// answer is outstanding.
int answer_window_ms(std::string_view pending, int since_last_byte_ms);
// At a way out: reads the answer still outstanding, one byte at a time, so that
// nothing after it is taken from the program that reads the terminal next, and
// nothing of it reaches that program. Once in a run; `seen`: what the keyboard
// holds of it already. Safe in a signal handler.
void await_outstanding_answer(std::string_view seen);
// Forgets the questions, answers and their times (reset_keyboard).
void forget_keyboard_protocol();

}  // namespace vux
