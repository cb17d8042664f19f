// SPDX-License-Identifier: MIT
// The virtual chip's chip.ini on arbitrary text. Properties:
// - a refused text leaves the configuration as it was and says which line or key is wrong;
// - an accepted one counts every key line it set and keeps the values in their ranges;
// - the accepted configuration written out as chip.ini (every key) reads back to the same
//   configuration;
// - integers read as decimal or 0x hexadecimal, whatever their case.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "sim/ChipConfig.h"

namespace {

using uafw::sim::BootMemory;
using uafw::sim::ChipConfig;
using uafw::sim::SignatureOutcome;

// Compares every configured field and fault of two configurations, but not keysGiven: the
// written-out text has its own count of key lines, so the round trip could never match on it, and
// the refusal check compares it on its own.
bool Same(const ChipConfig& a, const ChipConfig& b) {
    const auto& f = a.faults;
    const auto& g = b.faults;
    return a.typeName == b.typeName && a.chipId == b.chipId && a.memory == b.memory &&
           a.vid == b.vid && a.pid == b.pid && a.rev == b.rev && a.manufacturer == b.manufacturer &&
           a.product == b.product && a.serial == b.serial && a.port == b.port &&
           a.rootUsb == b.rootUsb && a.attached == b.attached && a.bootRom == b.bootRom &&
           a.flashSize == b.flashSize && a.eepromSize == b.eepromSize && a.reenumMs == b.reenumMs &&
           a.eraseMs == b.eraseMs && a.latencyUs == b.latencyUs && a.maxDataSize == b.maxDataSize &&
           a.extensionCode == b.extensionCode && a.newFlashBuiltin == b.newFlashBuiltin &&
           f.failTransfer == g.failTransfer && f.failCode == g.failCode &&
           f.failOpcode == g.failOpcode && f.failRequest == g.failRequest &&
           f.failTimes == g.failTimes && f.failSkip == g.failSkip &&
           f.unplugAfter == g.unplugAfter && f.notReady == g.notReady &&
           f.neverReturn == g.neverReturn && f.otpFail == g.otpFail && f.otpLocked == g.otpLocked &&
           f.otpPowerCut == g.otpPowerCut && f.otpPowerCutBytes == g.otpPowerCutBytes &&
           f.otpUnplugAfter == g.otpUnplugAfter && f.signature == g.signature;
}

// Gives the chip.ini word for each of the four boot memories. Any value outside the enumeration
// becomes "?", which WriteOut would then write into the text.
const char* MemoryName(BootMemory m) {
    switch (m) {
        case BootMemory::Flash:
            return "flash";
        case BootMemory::Eeprom8:
            return "eeprom8";
        case BootMemory::Eeprom16:
            return "eeprom16";
        case BootMemory::Otp:
            return "otp";
    }
    return "?";
}

const char* SignatureName(SignatureOutcome s) {
    switch (s) {
        case SignatureOutcome::Pass:
            return "pass";
        case SignatureOutcome::Fail:
            return "fail";
        case SignatureOutcome::Busy:
            return "busy";
    }
    return "?";
}

// Builds one "key = value" line in decimal or in uppercase 0x hexadecimal. For example, ("vid",
// 6699, true) gives "vid = 0x1A2B\n". The 64-byte buffer holds the longest key used here plus
// twenty digits.
std::string Line(const char* key, std::uint64_t value, bool hex) {
    char text[64];
    std::snprintf(text, sizeof text, hex ? "%s = 0x%" PRIX64 "\n" : "%s = %" PRIu64 "\n", key,
                  value);
    return text;
}

// Every key of the configuration; the type comes before the id and the product identity, which
// it would otherwise set.
std::string WriteOut(const ChipConfig& c, bool hex) {
    std::string t = "[chip]\n";
    t += "type = " + c.typeName + "\n";
    t += Line("id", c.chipId, hex);
    t += std::string("memory = ") + MemoryName(c.memory) + "\n";
    t += Line("vid", c.vid, hex) + Line("pid", c.pid, hex) + Line("rev", c.rev, hex);
    t += "manufacturer = \"" + c.manufacturer + "\"\n";
    t += "product = \"" + c.product + "\"\n";
    t += "serial = \"" + c.serial + "\"\n";
    // An empty port gets no line at all, so the text that is read back leaves the port as the
    // parser sets it.
    if (!c.port.empty())
        t += "port = " + c.port + "\n";
    t += Line("root_usb", c.rootUsb, hex) + Line("attached", c.attached, hex) +
         Line("boot_rom", c.bootRom, hex) + Line("flash_size", c.flashSize, hex);
    // A zero EEPROM size is also left unwritten.
    if (c.eepromSize != 0)
        t += Line("eeprom_size", c.eepromSize, hex);
    t += Line("reenum_ms", c.reenumMs, hex) + Line("erase_ms", c.eraseMs, hex) +
         Line("latency_us", c.latencyUs, hex) + Line("max_data_size", c.maxDataSize, hex) +
         Line("ext_code", c.extensionCode, hex);
    // The optional new_flash key is written only when it holds a value, as "builtin" for true and
    // "erased" for false.
    if (c.newFlashBuiltin)
        t += std::string("new_flash = ") + (*c.newFlashBuiltin ? "builtin" : "erased") + "\n";
    const auto& f = c.faults;
    t += "[faults]\n";
    t += Line("fail_transfer", f.failTransfer, hex) + Line("fail_code", f.failCode, hex);
    // Line takes unsigned values, so a negative opcode or request is written as no line.
    if (f.failOpcode >= 0)
        t += Line("fail_opcode", static_cast<std::uint64_t>(f.failOpcode), hex);
    if (f.failRequest >= 0)
        t += Line("fail_request", static_cast<std::uint64_t>(f.failRequest), hex);
    t += Line("fail_times", f.failTimes, hex) + Line("fail_skip", f.failSkip, hex) +
         Line("unplug_after", f.unplugAfter, hex) + Line("not_ready", f.notReady, hex) +
         Line("never_return", f.neverReturn, hex);
    // The failing OTP addresses are always written in decimal, joined by ", ". An empty list still
    // writes an "otp_fail = " line with nothing after the sign.
    std::string list;
    for (std::uint16_t a : f.otpFail)
        list += (list.empty() ? "" : ", ") + std::to_string(a);
    t += "otp_fail = " + list + "\n";
    t += Line("otp_locked", f.otpLocked, hex) + Line("otp_power_cut", f.otpPowerCut, hex) +
         Line("otp_power_cut_bytes", f.otpPowerCutBytes, hex) +
         Line("otp_unplug_after", f.otpUnplugAfter, hex);
    t += std::string("signature = ") + SignatureName(f.signature) + "\n";
    return t;
}

// Counts the lines that can set a key: those whose first non-space character is not ';', '#' or
// '['. For example, "[chip]\n  id = 1\n; x\n\n" gives 1, since blank and whitespace-only lines
// never count.
std::size_t KeyLines(const std::string& text) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::size_t b = pos;
        while (b < end && std::isspace(static_cast<unsigned char>(text[b])))
            ++b;
        if (b < end && text[b] != ';' && text[b] != '#' && text[b] != '[')
            ++count;
        // After a last line with no newline, pos lands past the end and the loop stops.
        pos = end + 1;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ChipConfig config;
    // A value that differs from the default means that a refused parse which wrote the serial
    // shows up in Same.
    config.serial = "before";
    const ChipConfig before = config;
    std::string error;
    if (!uafw::sim::ParseChipConfig(text, config, error)) {
        UAFW_FUZZ_CHECK(Same(config, before) && config.keysGiven == before.keysGiven);
        // rfind at position 0 tests that the message starts with "chip.ini".
        UAFW_FUZZ_CHECK(error.rfind("chip.ini", 0) == 0);
        return 0;
    }
    // An accepted text must have counted every key line, so no line may be skipped quietly or
    // counted twice.
    UAFW_FUZZ_CHECK(config.keysGiven == KeyLines(text));
    // Flash sizes run from 0x10000 to 0x1000000 in steps of 0x1000. For example, 0x10800 would
    // have to be refused.
    UAFW_FUZZ_CHECK(config.flashSize >= 0x10000 && config.flashSize % 0x1000 == 0 &&
                    config.flashSize <= 0x1000000);
    UAFW_FUZZ_CHECK(config.maxDataSize >= 1 && config.maxDataSize <= 4096);
    UAFW_FUZZ_CHECK(config.rootUsb == 2 || config.rootUsb == 3);
    UAFW_FUZZ_CHECK(config.faults.failCode != 0);
    for (std::uint16_t a : config.faults.otpFail)
        UAFW_FUZZ_CHECK(a < 0x4000);
    // Any accepted type name must map to a chip id.
    UAFW_FUZZ_CHECK(uafw::sim::ChipIdOfType(config.typeName).has_value());

    // Writing the configuration out in both bases checks that decimal and 0x values read back to
    // the same numbers.
    for (const bool hex : {false, true}) {
        ChipConfig again;
        std::string againError;
        const std::string written = WriteOut(config, hex);
        if (!uafw::sim::ParseChipConfig(written, again, againError)) {
            std::fprintf(stderr, "%s\n%s\n", written.c_str(), againError.c_str());
            // The negated string literal is always false, so this check always fails, and the
            // quoted text becomes the message after the written text and the parser's error.
            UAFW_FUZZ_CHECK(!"the written configuration reads back");
        }
        // Every written key must restore exactly the values of the accepted configuration.
        UAFW_FUZZ_CHECK(Same(again, config));
    }
    return 0;
}
