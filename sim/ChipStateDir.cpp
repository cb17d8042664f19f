// SPDX-License-Identifier: MIT
#include "sim/ChipStateDir.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Resources.h"

namespace uafw::sim {

std::unique_ptr<VirtualChip> LoadChipStateDir(const std::string& dir, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error of create_directories is ignored. The is_directory check that follows catches both
    // a failed creation and an existing path that is a file.
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) {
        error = dir + ": not a directory and cannot be created";
        return nullptr;
    }
    const fs::path root(dir);
    std::string text;
    const fs::path ini = root / "chip.ini";
    // Without chip.ini, text stays empty and is parsed like a chip.ini that sets no key.
    if (fs::exists(ini, ec)) {
        std::ifstream in(ini, std::ios::binary);
        if (!in) {
            error = ini.string() + ": cannot be read";
            return nullptr;
        }
        std::ostringstream s;
        s << in.rdbuf();
        text = s.str();
    }
    ChipConfig config;
    if (!ParseChipConfig(text, config, error)) {
        // The parser's message is prefixed with the directory so the caller can tell which chip
        // failed.
        error = dir + "/" + error;
        return nullptr;
    }
    std::span<const std::uint8_t> initialFlash;
    // An explicit new_flash decides. Otherwise the built-in image is used only when no key was
    // given. If the program lacks the resource, initialFlash stays empty and the flash is created
    // erased.
    if (config.newFlashBuiltin.value_or(config.keysGiven == 0)) {
        if (auto image = FindResource("BINARY", kDefaultImageResource))
            initialFlash = *image;
    }
    PersistentBytes flash;
    PersistentBytes eeprom;
    PersistentBytes otp;
    // The opens short-circuit, so the first failure leaves its message in error and the later
    // files are not opened. Flash and EEPROM are erased to 0xFF, and OTP to 0x00.
    if (!flash.Open((root / "spi.bin").string(), config.flashSize, 0xFF, initialFlash, error) ||
        !eeprom.Open((root / "eeprom.bin").string(), config.EffectiveEepromSize(), 0xFF, {},
                     error) ||
        !otp.Open((root / "otp.bin").string(), OtpMemory::kSize, 0x00, {}, error))
        return nullptr;
    return std::make_unique<VirtualChip>(
        config, ChipMemories{SpiFlash(std::move(flash)), I2cEeprom(std::move(eeprom)),
                             OtpMemory(std::move(otp))});
}

}  // namespace uafw::sim
