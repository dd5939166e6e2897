// What the tests of the messages file look at and reset, beside messages.h.
#pragma once

#include "messages/messages.h"

namespace vux {

// What a search of the messages file did.
struct MessagesFileStats {
    int lines_read = 0;       // lines read from the file since the last reset
    int start_block = 0;      // block at which the last search began
    int indexed_blocks = 1;   // blocks whose first message number is known
    int notices = 0;          // times the missing-file notice was written
};
const MessagesFileStats& messages_file_stats();
// Forgets the file, the index and the cache, as at program start.
void reset_messages_file();

}  // namespace vux
