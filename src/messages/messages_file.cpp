// STUB: messages file, to be written.
#include "messages/messages.h"
namespace vux {
void init_messages() {}
const char* message_text(int16_t) { return " (message) "; }
void put_message(std::FILE* stream, int16_t n) { put_text(stream, message_text(n)); }
}  // namespace vux
