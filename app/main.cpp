// SPDX-License-Identifier: MIT
#include <string>
#include <vector>

#include "app/VorloApp.h"

// Hands the command line to the app as strings and returns whatever ExitInstance returns.
int main(int argc, char** argv) {
    CVorloApp app;
    app.InitInstance(std::vector<std::string>(argv, argv + argc));
    return app.ExitInstance();
}
