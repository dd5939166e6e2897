// A slow link between a terminal and a program, for the tests: runs a command
// in a pseudo-terminal of its own and relays the bytes both ways, each a fixed
// delay late. After the command has ended it goes on relaying for a while, as
// the link keeps delivering what is on its way, and then writes what the next
// program on that terminal would read (the shell, say) to a file.
//
//   slow_link DELAY_MS LEFTOVER_FILE COMMAND [ARG...]
//
// Ends with the command's exit status, or 128 + the signal that ended it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Delayed {
    Clock::time_point due;
    std::string bytes;
};

// Bytes read from one side, written to the other once their delay is over.
struct Direction {
    int from;
    int to;
    std::deque<Delayed> queue;
};

constexpr int after_the_end_ms = 1500;

bool take(Direction& d, std::chrono::milliseconds delay) {
    char buffer[4096];
    const ssize_t n = read(d.from, buffer, sizeof buffer);
    if (n <= 0) return false;
    d.queue.push_back({Clock::now() + delay, std::string(buffer, std::size_t(n))});
    return true;
}

void deliver_due(Direction& d) {
    while (!d.queue.empty() && d.queue.front().due <= Clock::now()) {
        const std::string& bytes = d.queue.front().bytes;
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(d.to, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        d.queue.pop_front();
    }
}

int wait_ms_until_due(const Direction& a, const Direction& b) {
    int wait = 20;
    for (const Direction* d : {&a, &b}) {
        if (d->queue.empty()) continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(d->queue.front().due - Clock::now());
        wait = std::min(wait, std::max(0, int(left.count())));
    }
    return wait;
}

// What waits in the terminal's input for the next reader, whatever its modes.
std::string leftover(int slave) {
    termios modes{};
    tcgetattr(slave, &modes);
    cfmakeraw(&modes);
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    tcsetattr(slave, TCSANOW, &modes);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(slave, buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: slow_link DELAY_MS LEFTOVER_FILE COMMAND [ARG...]\n");
        return 2;
    }
    const std::chrono::milliseconds delay(std::atoi(argv[1]));
    termios outer{};
    winsize size{};
    const bool outer_terminal = tcgetattr(0, &outer) == 0;
    ioctl(0, TIOCGWINSZ, &size);
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, outer_terminal ? &outer : nullptr, &size) != 0) return 2;
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        close(master);
        close(slave);
        execv(argv[3], argv + 3);
        _exit(127);
    }
    if (outer_terminal) {
        termios raw = outer;
        cfmakeraw(&raw);
        tcsetattr(0, TCSANOW, &raw);
    }
    Direction keys{0, master, {}};
    Direction screen{master, 1, {}};
    int status = 0;
    bool ended = false;
    bool keys_open = true;
    Clock::time_point end_of_relay{};
    for (;;) {
        if (!ended && waitpid(child, &status, WNOHANG) == child) {
            ended = true;
            end_of_relay = Clock::now() + std::chrono::milliseconds(after_the_end_ms);
        }
        if (ended && Clock::now() >= end_of_relay && keys.queue.empty()) break;
        pollfd ready[2] = {{keys_open ? 0 : -1, POLLIN, 0}, {master, POLLIN, 0}};
        if (poll(ready, 2, wait_ms_until_due(keys, screen)) > 0) {
            if (ready[0].revents != 0 && !take(keys, delay)) keys_open = false;
            if (ready[1].revents & POLLIN) take(screen, delay);
        }
        deliver_due(keys);
        deliver_due(screen);
    }
    if (std::FILE* file = std::fopen(argv[2], "wb")) {
        const std::string bytes = leftover(slave);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    if (outer_terminal) tcsetattr(0, TCSANOW, &outer);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
