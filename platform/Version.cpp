// SPDX-License-Identifier: MIT
#include "platform/Version.h"

#include "platform/VersionConfig.h"

namespace uafw {

const char* FileVersionText() {
    return kUafwFileVersion;
}

std::string ShortVersionText(const std::string& fileVersion) {
    const auto first = fileVersion.find('.');
    if (first == std::string::npos)
        return {};
    const auto second = fileVersion.find('.', first + 1);
    if (second == std::string::npos)
        return {};
    const auto third = fileVersion.find('.', second + 1);
    if (third == std::string::npos)
        return {};
    // The text after the third dot is kept whole, further dots included: "10.2.7.1234.5" has dots
    // at 2, 4, 6 and 11, giving "10.2." plus "1234.5", so "10.2.1234.5".
    std::string text = fileVersion.substr(0, second + 1) + fileVersion.substr(third + 1);
    if (text.size() > 15)
        text.resize(15);
    return text;
}

}  // namespace uafw
