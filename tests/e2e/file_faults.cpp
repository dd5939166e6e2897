// Loaded into the program with LD_PRELOAD: a file fault that no real file gives
// at will, chosen by FILE_FAULT.
//   read-error        reading a file named vux.key gives its first bytes, then EIO
//   no-text-memory    the second and later in-memory streams cannot be had (ENOMEM):
//                     the first is the start's, the next the one "quit" builds
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

bool fault_is(const char* name) {
    const char* fault = getenv("FILE_FAULT");
    return fault != nullptr && strcmp(fault, name) == 0;
}

bool is_key_file(int fd) {
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    const char* base = strrchr(path, '/');
    return base != nullptr && strcmp(base, "/vux.key") == 0;
}

int failed_fd = -1;

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
    using Read = ssize_t (*)(int, void*, size_t);
    static const Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    if (fault_is("read-error") && is_key_file(fd)) {
        if (failed_fd == fd) {
            errno = EIO;
            return -1;
        }
        failed_fd = fd;
        return real(fd, buffer, size < 8 ? size : 8);
    }
    return real(fd, buffer, size);
}

extern "C" FILE* open_memstream(char** data, size_t* size) {
    using Open = FILE* (*)(char**, size_t*);
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open_memstream"));
    static int calls = 0;
    if (fault_is("no-text-memory") && ++calls > 1) {
        errno = ENOMEM;
        return nullptr;
    }
    return real(data, size);
}
