// Loaded into the program with LD_PRELOAD: the terminal refuses every change of
// its modes, as a terminal that has gone away or belongs to another session does.
// The file named by REFUSE_RAW_MODE_MARK shows that it was loaded at all (a
// statically linked program loads nothing).
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

extern "C" {

__attribute__((constructor)) static void mark_loaded() {
    if (const char* mark = getenv("REFUSE_RAW_MODE_MARK")) close(open(mark, O_CREAT | O_WRONLY, 0600));
}

int tcsetattr(int, int, const struct termios*) {
    errno = EIO;
    return -1;
}

}
