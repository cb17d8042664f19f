// SPDX-License-Identifier: MIT
#pragma once
// Where a run leaves its result files (Result.txt, DebugLog.txt) and the operation log (Log.txt):
//  - in UAFW_RESULT_DIR when that names a directory;
//  - else in the current directory when the program lies in a system directory: one the user
//    cannot write, or one below a "usr" directory (/usr/bin, /usr/local/bin, or a staged
//    DESTDIR/usr/bin), so that an installed program never writes next to itself;
//  - else next to the program, as a copy run from its own folder on a production line expects.
#include <string>

namespace uafw {

// Whether `programDirectory` is a system directory in the sense above.
bool IsSystemProgramDirectory(const std::string& programDirectory);

// The directory of the result files by the rule above, with a trailing '/'.
std::string ResultDirectory();

// The directory by the rule above for the program in `programDirectory`.
std::string ResultDirectoryOf(const std::string& programDirectory);

// The same rule for a given program directory, UAFW_RESULT_DIR value (may be null) and current
// directory, each without or with a trailing '/'; the answer ends in '/'.
std::string ResultDirectoryFor(const std::string& programDirectory, const char* resultDirVariable,
                               const std::string& currentDirectory);

}  // namespace uafw
