// Allocation services.
#include <cstdlib>
#include <cstring>
#include <new>

#include <unistd.h>

#include "files/files.h"

namespace vux {

namespace {

// An allocation fails as `new` does: through the new-handler the program
// installs, which says so and ends the program.
[[noreturn]] void out_of_memory() {
    if (const std::new_handler handler = std::get_new_handler()) handler();
    std::abort();
}

}  // namespace

void* allocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) out_of_memory();
    return block;
}

void reallocate(char*& field, std::size_t size) {
    void* block = std::realloc(field, size == 0 ? 1 : size);
    if (block == nullptr) out_of_memory();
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
