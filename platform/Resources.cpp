// SPDX-License-Identifier: MIT
#include "platform/Resources.h"

#include "platform/EmbeddedResource.h"

namespace uafw {

std::optional<ResourceBytes> FindResource(std::string_view type, int id) {
    // This is a linear scan of the built-in table; the first entry matching both id and type wins,
    // so a duplicated pair resolves to the earlier entry.
    for (std::size_t i = 0; i < g_EmbeddedResourceCount; ++i) {
        const EmbeddedResource& r = g_EmbeddedResources[i];
        if (r.id == id && type == r.type) {
            // The length is end minus begin, so an entry with begin equal to end yields an empty
            // span rather than nullopt.
            return ResourceBytes(reinterpret_cast<const std::uint8_t*>(r.begin),
                                 static_cast<std::size_t>(r.end - r.begin));
        }
    }
    return std::nullopt;
}

std::string_view ResourceText(std::string_view type, int id) {
    auto bytes = FindResource(type, id);
    // A missing resource and an empty one both give an empty view here, so callers cannot tell
    // them apart.
    if (!bytes)
        return {};
    return std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

}  // namespace uafw
