/*
 * Gives the fuzz targets files held only in memory, which the program opens by their /proc/self/fd
 * path, and helpers to refill and read them back by position. Failures are reported with escaped
 * bytes and then abort the run.
 */
#include "fuzz_support.h"

#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vux::fuzz {

MemoryFile memory_file(const char* name) {
    MemoryFile file;
    // A failing memfd_create ends the run through fail rather than returning an unusable
    // descriptor.
    file.fd = memfd_create(name, 0);
    if (file.fd < 0) fail("memfd_create failed");
    file.path = "/proc/self/fd/" + std::to_string(file.fd);
    return file;
}

void fill(const MemoryFile& file, std::string_view bytes) {
    // Truncating first drops bytes from a longer earlier fill; pwrite may write fewer bytes than
    // asked, hence the loop.
    if (ftruncate(file.fd, 0) != 0) fail("ftruncate failed");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pwrite(file.fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (n <= 0) fail("pwrite failed");
        done += std::size_t(n);
    }
    lseek(file.fd, 0, SEEK_SET);
}

std::string contents(const MemoryFile& file) {
    std::string bytes;
    char chunk[65536];
    for (off_t at = 0;;) {
        // Reading by position leaves the file offset alone and stops at end of file or error.
        const ssize_t n = pread(file.fd, chunk, sizeof chunk, at);
        if (n <= 0) break;
        bytes.append(chunk, std::size_t(n));
        at += n;
    }
    return bytes;
}

std::string printable(std::string_view bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        // A backslash is escaped too, so the octal escapes cannot be misread; byte 10 becomes
        // \012.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += char(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            text += escaped;
        }
    }
    return text;
}

// Through the sanitizers' report, which still reaches the fuzzer's log when the
// targets run with their own standard error closed (-close_fd_mask).
void fail(const char* what, std::string_view detail) {
    const std::string report = std::string(what) + "\n" + std::string(detail);
    __sanitizer_report_error_summary(report.c_str());
    std::abort();
}

}  // namespace vux::fuzz
