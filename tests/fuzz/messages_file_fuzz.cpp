// The messages file, given any bytes as the file and asked for any message numbers.
//
// The first byte chooses the form of the rest of the input:
//  - even: the bytes are the file itself, and a few numbers are looked up; every
//    text must be a bounded string, and formatting a user's text with the
//    program's arguments must stay safe whatever conversions it holds;
//  - odd: the input describes a well-formed file (ascending numbers, one text
//    each), which is written out and then searched in any order. Each look-up
//    must give exactly the text written, or the numeric fallback for a number
//    the file lacks, however much of the block index earlier look-ups have learnt.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "files/files.h"
#include "fuzz_support.h"
#include "messages/messages.h"
#include "messages/testing.h"

namespace {

using namespace vux;

fuzz::MemoryFile messages_file;

constexpr std::size_t text_limit = 300;  // the line buffer, terminator included

std::string fallback(int16_t number) { return " (message " + std::to_string(number) + ") "; }

void use_file(const std::string& bytes) {
    fuzz::fill(messages_file, bytes);
    reset_messages_file();
}

void check_bounded(const std::string& text, int16_t number) {
    FUZZ_CHECK(text.size() < text_limit, std::to_string(number));
}

void look_up_raw_file(FuzzedDataProvider& input) {
    std::vector<int16_t> numbers;
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(1, 8);
    for (std::size_t i = 0; i < count; ++i) numbers.push_back(input.ConsumeIntegral<int16_t>());
    const char byte = input.ConsumeIntegral<char>();
    use_file(input.ConsumeRemainingBytesAsString());
    for (int16_t number : numbers) {
        check_bounded(message_text(number), number);
        check_bounded(message_text(number), number);  // the same line again, from what is kept
        format_numbered_message(number, "[widen]");
        format_numbered_message(number, "[widen]", byte);
    }
}

// A text for a well-formed line: no line end, and no backslash that could join
// it to the next line; it fits the line buffer.
std::string clean_text(std::string text) {
    if (text.size() > 200) text.resize(200);
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\\' || c == '\0') c = '.';
    }
    return text;
}

void look_up_well_formed_file(FuzzedDataProvider& input) {
    std::map<int16_t, std::string> lines;
    std::string file = "# numbered messages\n";
    int number = 0;
    const std::size_t line_count = input.ConsumeIntegralInRange<std::size_t>(0, 400);
    for (std::size_t i = 0; i < line_count && number < INT16_MAX; ++i) {
        number = std::min<int>(INT16_MAX, number + input.ConsumeIntegralInRange<int>(1, 300));
        const std::string text = clean_text(input.ConsumeRandomLengthString(200));
        lines[int16_t(number)] = text;
        file += std::to_string(number) + "\t" + text + (input.ConsumeBool() ? "\r\n" : "\n");
    }
    use_file(file);
    while (input.remaining_bytes() > 0) {
        const auto sought = input.ConsumeIntegralInRange<int16_t>(1, INT16_MAX);
        const auto found = lines.find(sought);
        const std::string expected = found != lines.end() ? found->second : fallback(sought);
        const std::string text = message_text(sought);
        FUZZ_CHECK(text == expected, std::to_string(sought) + ": \"" + fuzz::printable(text) +
                                         "\" instead of \"" + fuzz::printable(expected) + "\"");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    messages_file = fuzz::memory_file("vux.msg");
    file_locations.messages_path = messages_file.path;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    if (input.ConsumeIntegral<std::uint8_t>() % 2 == 0) {
        look_up_raw_file(input);
    } else {
        look_up_well_formed_file(input);
    }
    return 0;
}
