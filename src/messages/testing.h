// What the tests of the messages file look at and reset, beside messages.h.
#pragma once

#include "messages/messages.h"

namespace vux {

// What a search of the messages file did.
struct MessagesFileStats {
    int file_reads = 0;       // times the file was read since the last reset
    int lines_read = 0;       // lines taken from it
    int notices = 0;          // times the missing-file notice was written
};
const MessagesFileStats& messages_file_stats();
// Forgets the file, the index and the cache, as at program start.
void reset_messages_file();

}  // namespace vux
