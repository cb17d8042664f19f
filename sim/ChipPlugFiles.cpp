#include "sim/ChipPlugFiles.h"

#include <fstream>
#include <sstream>

#include "sim/ChipConfig.h"

namespace uafw::sim {

void ChipPlugFiles::Follow(VirtualChip& chip, std::string iniPath) {
    m_entries.push_back(Entry{&chip, std::move(iniPath), chip.Config().attached});
}

void ChipPlugFiles::Apply() {
    for (Entry& entry : m_entries) {
        std::ifstream in(entry.path, std::ios::binary);
        if (!in)
            continue;
        std::ostringstream text;
        text << in.rdbuf();
        ChipConfig config;
        std::string error;
        if (!ParseChipConfig(text.str(), config, error) || config.attached == entry.attached)
            continue;
        entry.attached = config.attached;
        if (entry.attached)
            entry.chip->Plug();
        else
            entry.chip->Unplug();
    }
}

}  // namespace uafw::sim
