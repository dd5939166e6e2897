#include "core/core.h"
#include "terminal/terminal.h"

// The character set of the user's locale decides how texts from outside (paths,
// the messages file) are shown; nothing else of the locale is taken.
int main(int argc, char** argv) {
    vux::take_user_locale_when_needed();
    return vux::program_main(argc, argv);
}
