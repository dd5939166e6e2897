#include <clocale>

#include "core/core.h"

// The character set of the user's locale decides how texts from outside (paths,
// the messages file) are shown; nothing else of the locale is taken.
int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "");
    return vux::program_main(argc, argv);
}
