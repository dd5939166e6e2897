// Allocation services and growable string buffers.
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

StringBuffer key_buffer;
StringBuffer answer_buffer;
StringBuffer representation_buffer;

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

void buffer_init(StringBuffer& buffer) {
    buffer.start = static_cast<char*>(allocate(buffer_step));
    buffer.end = buffer.start;
    buffer.limit = buffer.start + buffer_step;
    buffer.start[0] = 0;
}

void buffer_release(StringBuffer& buffer) {
    release(buffer.start);
    buffer = StringBuffer{};
}

void buffer_reset(StringBuffer& buffer) {
    buffer_release(buffer);
    buffer_init(buffer);
}

void buffer_grow(StringBuffer& buffer) {
    std::size_t used = buffer_length(buffer);
    std::size_t capacity = buffer_capacity(buffer) + buffer_step;
    reallocate(buffer.start, capacity);
    buffer.end = buffer.start + used;
    buffer.limit = buffer.start + capacity;
}

void buffer_put_char(StringBuffer& buffer, char byte) {
    if (buffer.end >= buffer.limit) buffer_grow(buffer);
    *buffer.end++ = byte;
}

void buffer_put_string(StringBuffer& buffer, const char* text) {
    std::size_t n = std::strlen(text);
    // Greater or equal: afterwards there is room for the text and its terminator.
    while (buffer.end + n >= buffer.limit) buffer_grow(buffer);
    std::memcpy(buffer.end, text, n + 1);
    buffer.end += n;
}

const char* buffer_finish(StringBuffer& buffer) {
    buffer_put_char(buffer, 0);
    return buffer.start;
}

void init_string_buffers() {
    buffer_init(key_buffer);
    buffer_init(answer_buffer);
    buffer_init(representation_buffer);
}

}  // namespace vux
