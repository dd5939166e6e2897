// Points the terminal layer's output at a pipe, so that tests read back exactly
// the bytes a terminal would receive.
#pragma once

#include <string>

namespace vux::test {

struct TerminalCapture {
    TerminalCapture();   // output goes into the pipe from now on
    ~TerminalCapture();  // output goes to fd 1 again
    TerminalCapture(const TerminalCapture&) = delete;
    TerminalCapture& operator=(const TerminalCapture&) = delete;

    std::string take();  // flushes the terminal layer and returns what it sent since the last take

    int read_end = -1;
    int write_end = -1;
};

}  // namespace vux::test
