// The one way a whole buffer is written to a descriptor.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "files/files.h"

namespace vux {

namespace {

long long now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

// Only async-signal-safe calls: the signal handlers write with it too.
int write_all(int fd, std::string_view bytes, int limit_ms, int* write_calls) {
    const long long deadline = limit_ms >= 0 ? now_ms() + limit_ms : 0;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (write_calls != nullptr) ++*write_calls;
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written == 0) return EIO;  // a descriptor that takes nothing would be asked forever
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        // Not ready (a terminal left non-blocking by another program): wait until it takes more.
        int wait_ms = -1;
        if (limit_ms >= 0) {
            const long long left = deadline - now_ms();
            if (left <= 0) return ETIMEDOUT;
            wait_ms = static_cast<int>(left);
        }
        pollfd output{fd, POLLOUT, 0};
        if (poll(&output, 1, wait_ms) < 0 && errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace vux
