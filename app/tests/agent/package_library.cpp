// A shared library for the blocker's package test: a file that an unrelated process loads (through
// LD_PRELOAD, as its loader maps its libraries), to show that loading it makes the process no app.

extern "C" int kivo_package_library_marker() { return 42; }
