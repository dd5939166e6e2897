// Shared pieces of the fuzz targets: files in memory that the program opens by
// path, and a check that stops the fuzzer with a readable reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vux::fuzz {

// A file that lives in memory, and the path through which the program opens it.
struct MemoryFile {
    int fd = -1;
    std::string path;  // /proc/self/fd/N
};
MemoryFile memory_file(const char* name);
// Makes the file hold exactly these bytes, read from the start.
void fill(const MemoryFile& file, std::string_view bytes);
std::string contents(const MemoryFile& file);

// Writes the reason and the bytes concerned to standard error, then aborts, so
// that libFuzzer keeps the input that led here.
[[noreturn]] void fail(const char* what, std::string_view detail = {});

// The bytes as C escapes, for failure reports.
std::string printable(std::string_view bytes);

}  // namespace vux::fuzz

#define FUZZ_CHECK(condition, detail)                                       \
    do {                                                                    \
        if (!(condition)) ::vux::fuzz::fail("check failed: " #condition, detail); \
    } while (0)
