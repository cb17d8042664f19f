// SPDX-License-Identifier: MIT
#include "config/DescriptionCache.h"

// Lives until the process ends: the parsed documents go with the process instead of being taken
// apart entry by entry at exit.
CDescriptionCache& CDescriptionCache::Instance() {
    static CDescriptionCache& cache = *new CDescriptionCache();
    return cache;
}

bool CDescriptionCache::Load(std::int32_t id, std::string_view text, CIniFile& document) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Parsed& parsed = m_parsed[id];
    // The same text as last time: the document parsed then is the one it gives.
    if (parsed.kept && parsed.document.SourceText() == text) {
        document.CopyContentsFrom(parsed.document);
        return true;
    }
    CIniFile fresh;
    const bool loaded = fresh.LoadFromText(text);
    ++parsed.parses;
    parsed.kept = loaded;
    parsed.document = loaded ? fresh : CIniFile();
    document.CopyContentsFrom(fresh);
    return loaded;
}

int CDescriptionCache::ParseCount(std::int32_t id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_parsed.find(id);
    return it != m_parsed.end() ? it->second.parses : 0;
}
