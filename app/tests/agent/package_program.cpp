// The program of the packages that the blocker's package test builds: each package gets a copy with
// a tail of its own, so that every app's program is an ELF file of its own content. It waits until
// it is killed, and ends itself after five minutes at the latest, so that a test that dies leaves
// nothing behind.

#include <unistd.h>

int main() {
    ::alarm(300);
    while (true) ::pause();
}
