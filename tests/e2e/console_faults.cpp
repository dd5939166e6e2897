// Loaded into the program with LD_PRELOAD: forces one of the moments that only
// bad timing brings about otherwise, chosen by CONSOLE_FAULT.
//   stop-after-last-update  the write that ends in the key modes going off (the
//                           last update) is followed at once by a stop signal
//   lose-foreground         the shell takes the foreground back just before the
//                           terminal is made raw; CONSOLE_FAULT_MARK then says
//                           whether the raw modes were set in the foreground
//   output-busy             every other write to the terminal finds it busy (EAGAIN)
// CONSOLE_FAULT_MARK is created when the library is loaded (a statically linked
// program loads nothing).
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char key_modes_off[] = "\033[?1l\033>\0337\033[r\0338\033[?1036l\033[?1039l\033[?1036;1039r";

bool fault_is(const char* name) {
    const char* fault = getenv("CONSOLE_FAULT");
    return fault != nullptr && strcmp(fault, name) == 0;
}

void mark(const char* text) {
    const char* path = getenv("CONSOLE_FAULT_MARK");
    if (path == nullptr) return;
    const int fd = open(path, O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd < 0) return;
    (void)!::write(fd, text, strlen(text));
    close(fd);
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool ends_with_modes_off(const void* bytes, size_t length) {
    const size_t tail = sizeof key_modes_off - 1;
    return length > tail &&
           memcmp(static_cast<const char*>(bytes) + length - tail, key_modes_off, tail) == 0;
}

}  // namespace

extern "C" {

__attribute__((constructor)) static void loaded() {
    mark("loaded");
}

ssize_t write(int fd, const void* bytes, size_t length) {
    static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    static bool stopped_once = false;
    static bool busy = false;
    if (fault_is("output-busy") && isatty(fd)) {
        busy = !busy;
        if (busy) {
            errno = EAGAIN;
            return -1;
        }
    }
    const ssize_t written = real(fd, bytes, length);
    if (fault_is("stop-after-last-update") && !stopped_once && isatty(fd) &&
        ends_with_modes_off(bytes, length)) {
        stopped_once = true;
        kill(getpid(), SIGTSTP);
    }
    return written;
}

int tcsetattr(int fd, int when, const struct termios* modes) {
    static auto real = next<int (*)(int, int, const struct termios*)>("tcsetattr");
    static bool lost_once = false;
    if (!fault_is("lose-foreground") || lost_once || (modes->c_lflag & ICANON) != 0)
        return real(fd, when, modes);
    lost_once = true;
    tcsetpgrp(fd, getpgid(getppid()));
    const int result = real(fd, when, modes);
    mark(result == 0 && tcgetpgrp(fd) != getpgrp() ? "raw in the background"
                                                   : "raw in the foreground");
    return result;
}
}
