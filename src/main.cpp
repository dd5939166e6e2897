#include "core/core.h"

int main(int argc, char** argv) { return vux::program_main(argc, argv); }
