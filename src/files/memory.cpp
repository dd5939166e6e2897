// Allocation services.
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "files/files.h"
#include "terminal/terminal.h"

namespace vux {

bool reporting_memory_exhausted = false;

// What is drawn reaches the terminal first. Should that run out of memory as
// well, the second report ends at once: either way the terminal gets back its
// modes and [term-done] from the bytes prepared for the signal handlers, and
// the text goes straight to standard error, once.
void report_memory_exhausted() {
    const bool first = !reporting_memory_exhausted;
    reporting_memory_exhausted = true;
    if (first) {
        term_flush();
        std::fflush(stdout);
    }
    console_abandon();
    constexpr char text[] = "*** Sorry, memory exhausted\n";
    (void)!write(2, text, sizeof text - 1);
    std::_Exit(255);
}

void* allocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) report_memory_exhausted();
    return block;
}

void reallocate(char*& field, std::size_t size) {
    void* block = std::realloc(field, size == 0 ? 1 : size);
    if (block == nullptr) report_memory_exhausted();
    field = static_cast<char*>(block);
}

void release(void* block) { std::free(block); }

void release_if_present(void* block) {
    if (block != nullptr) release(block);
}

char* duplicate_string(const char* text) {
    std::size_t length = std::strlen(text);
    char* copy = static_cast<char*>(allocate(length + 1));
    std::memcpy(copy, text, length + 1);
    return copy;
}

char* duplicate_if_present(const char* text) {
    return text == nullptr ? nullptr : duplicate_string(text);
}

}  // namespace vux
