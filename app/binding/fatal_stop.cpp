/*
 * Prints one diagnostic to stderr, bounded by the view's length because no terminating NUL is
 * guaranteed, then aborts.
 */
#include "fatal_stop.h"

#include <cstdio>
#include <cstdlib>

namespace kivo::app {

void fatalStop(std::string_view message) {
    std::fprintf(stderr, "kivo: Fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace kivo::app
