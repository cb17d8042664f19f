// SPDX-License-Identifier: MIT
// Linked into every program of the sanitizer build. libusb 1.0.26 can keep a reference to a
// device whose hot-plug message is still queued when the context ends (a device of another
// program re-enumerating at that moment), so the leak check at exit would fail a run for memory
// libusb itself owns. Everything the program allocates itself is still checked.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libusb-1.0.so\n";
}
