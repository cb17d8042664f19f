// SPDX-License-Identifier: MIT
#include "flow/ConsoleOutput.h"

#include <atomic>

#include "platform/AppState.h"

namespace uafw {
namespace {

std::atomic<ConsolePrinter> g_printer{nullptr};

}  // namespace

ConsolePrinter SetConsolePrinter(ConsolePrinter printer) {
    return g_printer.exchange(printer);
}

void PrintConsole(const std::string& text) {
    // The printer is loaded once into a local, so a removal on another thread between the check
    // and the call cannot make it call a null pointer.
    const ConsolePrinter printer = g_printer.load();
    if (g_bCmdLineMode != 0 && printer != nullptr)
        printer(text);
}

}  // namespace uafw
