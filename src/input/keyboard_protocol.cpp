// The keyboard protocol. Asked once, in the first write when the terminal is
// taken, without waiting for the answers: does the terminal speak kitty's
// protocol, and the device attributes, which every terminal answers, after it.
// The key decoder takes the answers out of the input whenever they come; the
// first that chooses a protocol has the console switch it on.
//
// A slow link may cut an answer in parts that come far apart, and a terminal
// may answer after the program has ended. So while an answer is outstanding,
// the start of one waits longer than the escape delay for its rest, and the
// way out waits for it; a terminal that has answered costs nothing, and one
// that never answers is given up on a second after the questions.
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "input/keyboard_protocol.h"

namespace vux {

namespace {

constexpr std::string_view keyboard_questions = "\033[?u\033[c";

// Indexed by KeyboardProtocol: kitty's flags pushed (keys that legacy forms
// mix up come as ESC [ code ; m u) and popped, or xterm's modifyOtherKeys 2.
constexpr std::string_view switch_on[keyboard_protocol_count] = {"", "\033[>1u", "\033[>4;2m"};
constexpr std::string_view switch_off[keyboard_protocol_count] = {"", "\033[<u", "\033[>4m"};

// The answers' forms: ESC [ marker parameters final. Any other marked sequence
// is a reply too, of a question this program did not ask.
struct AnswerForm {
    char marker;
    char final;
    bool plain_only;  // the form has at most one number, with no colon parts
    TerminalReply meaning;
};
constexpr AnswerForm answer_forms[] = {
    {'?', 'u', true, TerminalReply::keyboard_flags},      // ESC [ ? flags u: kitty's protocol
    {'?', 'c', false, TerminalReply::device_attributes},  // ESC [ ? attributes c
};

// A part of an answer cut by a slow link waits this long after its last byte.
constexpr long split_answer_window_ms = 1000;
// An answer is waited for until this long after the questions were sent; at the
// end, never less than the floor or three round trips.
constexpr long answer_time_ms = 1000;
constexpr long end_wait_floor_ms = 200;

// Read by the signal handlers' way out, hence the volatile fields; the main flow
// changes them with the signals blocked or one field at a time.
struct ProtocolState {
    bool asked = false;                      // the questions are out
    bool chosen = false;                     // an answer chose the protocol; later answers change nothing
    volatile sig_atomic_t outstanding = 0;   // asked, and the device attributes have not come
    volatile sig_atomic_t awaited = 0;       // the one wait for it at a way out is over
    volatile long asked_at = 0;              // when the questions went out, in milliseconds
    volatile long round_trip = -1;           // from the questions to the first answer; -1 until one came
};
ProtocolState protocol;

long milliseconds_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return long(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool is_parameter(char c) { return (c >= '0' && c <= '9') || c == ';' || c == ':'; }

// `pending` may still grow into an answer: ESC, ESC [, or ESC [ marker and parameters.
bool may_be_answer(std::string_view pending) {
    constexpr std::string_view introducer = "\033[";
    if (pending.empty() || pending.size() > 64) return false;
    if (pending.size() <= introducer.size()) return introducer.starts_with(pending);
    if (!pending.starts_with(introducer)) return false;
    const bool marked = std::any_of(std::begin(answer_forms), std::end(answer_forms),
                                    [&](const AnswerForm& form) { return pending[2] == form.marker; });
    return marked && std::all_of(pending.begin() + 3, pending.end(), is_parameter);
}

// Follows the bytes of the terminal's replies: the device attributes answer,
// ESC [ ? ... c, is the last one. Other bytes are passed over.
enum class AnswerScan { idle, escape, csi, reply, done };

AnswerScan scan_answer(AnswerScan state, unsigned char c) {
    switch (state) {
        case AnswerScan::idle: return c == 27 ? AnswerScan::escape : AnswerScan::idle;
        case AnswerScan::escape: return c == '[' ? AnswerScan::csi : scan_answer(AnswerScan::idle, c);
        case AnswerScan::csi: return c == '?' ? AnswerScan::reply : scan_answer(AnswerScan::idle, c);
        case AnswerScan::reply:
            if ((c >= '0' && c <= '9') || c == ';') return AnswerScan::reply;
            return c == 'c' ? AnswerScan::done : scan_answer(AnswerScan::idle, c);
        case AnswerScan::done: break;
    }
    return AnswerScan::done;
}

}  // namespace

std::string_view protocol_on(KeyboardProtocol which) { return switch_on[int(which)]; }
std::string_view protocol_off(KeyboardProtocol which) { return switch_off[int(which)]; }

TerminalReply answer_meaning(char marker, char final, bool plain) {
    for (const AnswerForm& form : answer_forms)
        if (form.marker == marker && form.final == final && (plain || !form.plain_only)) return form.meaning;
    return TerminalReply::none;
}

std::string_view take_keyboard_questions() {
    if (protocol.asked) return {};
    protocol.asked = true;
    protocol.asked_at = milliseconds_now();
    protocol.outstanding = 1;
    return keyboard_questions;
}

KeyboardProtocol keyboard_answer_taken(TerminalReply reply) {
    if (reply == TerminalReply::none) return KeyboardProtocol::legacy;
    if (protocol.asked && protocol.round_trip < 0) protocol.round_trip = milliseconds_now() - protocol.asked_at;
    if (reply == TerminalReply::device_attributes) protocol.outstanding = 0;
    if (protocol.chosen) return KeyboardProtocol::legacy;
    return reply == TerminalReply::keyboard_flags ? KeyboardProtocol::kitty : KeyboardProtocol::other_keys;
}

void keyboard_protocol_switched(bool switched) { protocol.chosen = switched; }

// A lone ESC or ESC [ is far more often a key than an answer: it waits only
// until the terminal is given up on, so that a silent one keeps Esc quick once
// the first second is over. ESC [ ? is nothing but an answer.
int answer_window_ms(std::string_view pending, int since_last_byte_ms) {
    if (!protocol.outstanding || !may_be_answer(pending)) return 0;
    if (pending.size() >= 3 || protocol.round_trip >= 0) return int(split_answer_window_ms);
    const long last_byte = milliseconds_now() - since_last_byte_ms;
    return int(std::clamp(protocol.asked_at + answer_time_ms - last_byte, 0L, split_answer_window_ms));
}

// Until a second after the questions, and at least the floor or three round
// trips from now; nothing at all for a terminal that has not begun to answer
// within that second.
void await_outstanding_answer(std::string_view seen) {
    if (!protocol.outstanding || protocol.awaited) return;
    protocol.awaited = 1;
    AnswerScan state = AnswerScan::idle;
    for (const char c : seen) state = scan_answer(state, static_cast<unsigned char>(c));
    const long now = milliseconds_now();
    const bool begun = state != AnswerScan::idle || protocol.round_trip >= 0;
    if (!begun && now >= protocol.asked_at + answer_time_ms) return;
    const long deadline =
        std::max(protocol.asked_at + answer_time_ms, now + std::max(end_wait_floor_ms, 3 * protocol.round_trip));
    while (state != AnswerScan::done) {
        const long left = deadline - milliseconds_now();
        pollfd input{0, POLLIN, 0};
        if (left <= 0 || poll(&input, 1, int(left)) <= 0) {
            if (left > 0 && errno == EINTR) continue;
            return;
        }
        unsigned char c = 0;
        const ssize_t n = read(0, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return;  // the terminal has gone
        state = scan_answer(state, c);
    }
    protocol.outstanding = 0;
}

void forget_keyboard_protocol() { protocol = ProtocolState{}; }

}  // namespace vux
