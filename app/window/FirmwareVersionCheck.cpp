// SPDX-License-Identifier: MIT
#include "app/window/FirmwareVersionCheck.h"

VersionDecision CompareFirmwareVersions(const VersionParts& image, const VersionParts& device) {
    // Example: the image {1,0,0,0,0,9} against the device {2,0,0,0,0,0} gives kDownload from the
    // sixth part alone.
    for (std::size_t i = 0; i < image.size(); ++i) {
        if (image[i] > device[i])
            return VersionDecision::kDownload;
    }
    if (image == device)
        return VersionDecision::kSame;
    // Reached only when no image part is greater, so here the placeholder counts as no version.
    if (device == kPlaceholderVersion)
        return VersionDecision::kDownload;
    return VersionDecision::kOlder;
}

std::string BuiltinImageName(const std::string& identity) {
    // Example: "VID_1209&PID_7C10&REV_0100" becomes "VID_1209&PID_7C10", then
    // "FFUVID_1209&PID_7C10", then "FFU_1209_7C10". An identity without '&' is kept whole.
    std::string name = identity;
    const std::size_t last = name.rfind('&');
    if (last != std::string::npos)
        name.resize(last);
    name = "FFU" + name;
    for (const std::string cut : {"VID", "&PID"}) {
        for (std::size_t at = name.find(cut); at != std::string::npos; at = name.find(cut))
            name.erase(at, cut.size());
    }
    return name;
}
