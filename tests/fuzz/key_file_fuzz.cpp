// The key definitions file reader, given any bytes as the file.
//
// Besides what the sanitizers catch, every run checks what the reader promises
// the rest of the program: only acceptable definitions are stored, no bound key
// sequence is a prefix of another, and the text the writer makes of the table
// reads back without a single error into a table that is written the same way.
#include <cstdint>
#include <string>
#include <string_view>

#include "bindings/bindings.h"
#include "core/core.h"
#include "files/files.h"
#include "fuzz_support.h"
#include "keyfile/keyfile.h"
#include "messages/messages.h"

namespace {

using namespace vux;

fuzz::MemoryFile key_file;

// Reads the bytes as the key definitions file, as start-up does.
void read_as_key_file(std::string_view bytes) {
    fuzz::fill(key_file, bytes);
    reset_binding_tables();
    read_key_definitions();
    find_terminal_strings();
}

bool is_prefix(const std::string& a, const std::string& b) {
    return a.size() <= b.size() && b.compare(0, a.size(), a) == 0;
}

std::string describe(int index) {
    const KeyDefinition& d = definitions[std::size_t(index)];
    return std::to_string(index) + " " + (d.name ? d.name : "(no name)") + " code " +
           std::to_string(d.code) + " keys \"" + fuzz::printable(d.keys.value_or("")) + "\"";
}

void check_stored_definition(int index, std::string_view input) {
    const KeyDefinition& d = definitions[std::size_t(index)];
    const auto where = [&] { return describe(index) + "\ninput: " + fuzz::printable(input); };
    FUZZ_CHECK(d.name != nullptr, where());
    for (char c : d.representation.value_or("")) FUZZ_CHECK(c >= 0x20 && c <= 0x7E, where());
    // The terminal strings are only ever replaced in place; the built-in
    // bindings (Ctrl-C for [interrupt] among them) are not the reader's.
    if (!has_keys(d) || index < builtin_count) return;
    FUZZ_CHECK(d.code > 0, where());
    FUZZ_CHECK(d.code != code_interrupt && d.code != code_suspend, where());
    const auto first = static_cast<unsigned char>(d.keys->front());
    FUZZ_CHECK(first < 0x20 || first > 0x7E, where());
    // Key by key: the scan code of an extended key (Null's 3) is no Ctrl-C.
    for (std::size_t at = 0; at < d.keys->size(); ++at) {
        if (static_cast<unsigned char>((*d.keys)[at]) == 0xFF && at + 1 < d.keys->size()) ++at;
        else FUZZ_CHECK(!is_interrupt_character(static_cast<unsigned char>((*d.keys)[at])), where());
    }
}

// Whether `a`'s whole keys begin `b`: a prefix byte cut off from its scan code
// at the end of `a` is a key of its own, not the beginning of an extended key.
bool is_key_prefix(const std::string& a, const std::string& b) {
    if (!is_prefix(a, b)) return false;
    std::size_t at = 0;
    std::size_t last = 0;
    while (at < a.size()) {
        last = at;
        at += static_cast<unsigned char>(a[at]) == 0xFF && at + 1 < a.size() ? 2 : 1;
    }
    const bool ends_alone = !a.empty() && static_cast<unsigned char>(a[last]) == 0xFF && last + 1 == a.size();
    return !ends_alone || a.size() == b.size();
}

// No key sequence bound to an operation is a prefix of another one.
void check_prefix_free(std::string_view input) {
    for (int i = 0; i < definition_count; ++i) {
        const KeyDefinition& a = definitions[std::size_t(i)];
        if (a.code <= 0 || !has_keys(a)) continue;
        for (int j = i + 1; j < definition_count; ++j) {
            const KeyDefinition& b = definitions[std::size_t(j)];
            if (b.code <= 0 || !has_keys(b)) continue;
            FUZZ_CHECK(!is_key_prefix(*a.keys, *b.keys) && !is_key_prefix(*b.keys, *a.keys),
                       describe(i) + "\n" + describe(j) + "\ninput: " + fuzz::printable(input));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    key_file = fuzz::memory_file("vux.key");
    file_locations.key_file_path = key_file.path;
    file_locations.messages_path = VUX_SOURCE_DIR "/data/vux.msg";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    read_as_key_file(input);
    FUZZ_CHECK(builtin_count == 28, fuzz::printable(input));
    FUZZ_CHECK(definition_count >= builtin_count && definition_count <= definition_capacity,
               fuzz::printable(input));
    for (int i = 0; i < definition_count; ++i) check_stored_definition(i, input);
    check_prefix_free(input);

    const std::string written = key_definitions_text();
    read_as_key_file(written);
    FUZZ_CHECK(key_file_error_count == 0, "written: " + fuzz::printable(written));
    const std::string rewritten = key_definitions_text();
    FUZZ_CHECK(rewritten == written,
               "written: " + fuzz::printable(written) + "\nrewritten: " + fuzz::printable(rewritten));
    return 0;
}
