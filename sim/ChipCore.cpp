// SPDX-License-Identifier: MIT
#include "sim/ChipCore.h"

#include <algorithm>

#include "platform/Clock.h"

namespace uafw::sim {

namespace {

// Erase granularities: a sector erase clears the 4 KiB around its address and a block erase the 64
// KiB around it, after the address is rounded down by masking with these sizes.
constexpr std::uint32_t kSectorSize = 0x1000;
constexpr std::uint32_t kBlockSize = 0x10000;
constexpr std::uint32_t kVersionOffsetLong = 0x100C;  // images of 64 KiB and more
constexpr std::uint32_t kVersionOffsetShort = 0x11B;  // shorter images
constexpr std::uint32_t kBankWithdrawnWord = 0x1010;  // zero in a withdrawn bank's image
// The start of an image that tells its version and whether its bank is withdrawn.
constexpr std::size_t kImageHeadLength = kBankWithdrawnWord + 4;

// Overflow-free range test: address is checked first so that size - address cannot wrap. With size
// 0x10000, address 0xFFF0 and length 0x20 fail (0x20 > 0x10), while a zero length at address ==
// size still passes.
bool InSpace(std::uint64_t address, std::uint64_t length, std::uint64_t size) {
    return address <= size && length <= size - address;
}

bool AllFf(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// A version that does not fit inside the given bytes comes back value-initialised, i.e. all zero,
// rather than reading past the span.
ImageVersion VersionAt(std::span<const std::uint8_t> image, std::uint32_t offset) {
    ImageVersion v{};
    if (offset + v.size() <= image.size())
        std::copy_n(image.begin() + offset, v.size(), v.begin());
    return v;
}

// The version of a code image: at 0x100C in images of 64 KiB and more, at 0x11B in shorter
// ones, so an erased 0x100C with a version at 0x11B is a short image.
ImageVersion CodeImageVersion(std::span<const std::uint8_t> image) {
    // Both offsets are read. The short-image offset wins only when the long one is all 0xFF
    // (erased) and the short one is not, so a long image whose version is itself all 0xFF still
    // reports that version.
    const ImageVersion v = VersionAt(image, kVersionOffsetLong);
    const ImageVersion s = VersionAt(image, kVersionOffsetShort);
    return AllFf(v) && !AllFf(s) ? s : v;
}

// Chips that keep a second image in flash and program it while running the first.
bool IsDualBankChip(std::uint16_t chipId) {
    // The family mask drops the low nibble of each byte: 0xE011 gives 0xE010 (dual bank), while
    // the default 0xD011 gives 0xD010 (single bank).
    const std::uint16_t family = chipId & 0xF0F0;
    return family == 0xE010 || family == 0x1010;
}

// Smallest power-of-two exponent that covers the size. 0x100000 bytes give 20 (0x14), 0x180000
// gives 21, and a size of 0 or 1 gives 0.
std::uint8_t CapacityCode(std::size_t size) {
    std::uint8_t code = 0;
    while ((std::size_t{1} << code) < size)
        ++code;
    return code;
}

}  // namespace

// ---- I2cBus ----

void I2cBus::Write(std::uint8_t slave, std::span<const std::uint8_t> data) {
    // An empty write leaves the slave's register pointer where it was. Otherwise the first byte
    // sets the pointer and the rest are stored at successive registers from there.
    if (data.empty())
        return;
    Slave& s = m_slaves[slave];
    s.pointer = data[0];
    for (std::size_t i = 1; i < data.size(); ++i)
        s.regs[s.pointer++] = data[i];
}

// Reads continue from the pointer the last write or read left, advancing it one register per byte.
void I2cBus::Read(std::uint8_t slave, std::span<std::uint8_t> out) {
    Slave& s = m_slaves[slave];
    for (std::uint8_t& b : out)
        b = s.regs[s.pointer++];
}

// Each space keeps its own 32 KiB window, keyed as space in the upper 32 bits and the offset
// masked to 15 bits, so an offset past 0x7FFF wraps to the window's start: offset 0x7FFF plus one
// byte lands on 0.
void I2cBus::LongWrite(std::uint32_t space, std::uint32_t offset,
                       std::span<const std::uint8_t> data) {
    for (std::size_t i = 0; i < data.size(); ++i)
        m_long[(std::uint64_t{space} << 32) | ((offset + i) & 0x7FFF)] = data[i];
}

// Bytes never written in this window read as 0. Lookups use the same wrapped key as LongWrite.
void I2cBus::LongRead(std::uint32_t space, std::uint32_t offset,
                      std::span<std::uint8_t> out) const {
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto it = m_long.find((std::uint64_t{space} << 32) | ((offset + i) & 0x7FFF));
        out[i] = it == m_long.end() ? 0 : it->second;
    }
}

// Register addresses are 32-bit; the cast makes an address run past 0xFFFFFFFF continue at 0.
void I2cBus::RegWrite(std::uint32_t address, std::span<const std::uint8_t> data) {
    for (std::size_t i = 0; i < data.size(); ++i)
        m_regs[static_cast<std::uint32_t>(address + i)] = data[i];
}

// Unwritten registers read as 0.
void I2cBus::RegRead(std::uint32_t address, std::span<std::uint8_t> out) const {
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto it = m_regs.find(static_cast<std::uint32_t>(address + i));
        out[i] = it == m_regs.end() ? 0 : it->second;
    }
}

// ---- ChipCore ----

ChipCore::ChipCore(const ChipConfig& config, ChipMemories memories)
    : m_config(config), m_mem(std::move(memories)), m_regs(config.chipId), m_phy(0x10000, 0) {
    // Fault settings are applied once here, not in Boot, so they stay in force across reboots of
    // the same core.
    m_regs.SetOtpLocked(config.faults.otpLocked);
    m_mem.otp.SetFailingBytes(config.faults.otpFail);
    m_mem.otp.ArmPowerCut(config.faults.otpPowerCut, config.faults.otpPowerCutBytes);
}

// Every boot clears internal RAM, any pending reset, the signature check, flash busy time and the
// run state. It then starts from the ROM boot mode matching the boot memory, and BootFromMemory
// may replace that mode.
void ChipCore::Boot(bool intoRom) {
    m_iram.fill(0);
    m_reset = ResetTarget::None;
    m_signatureState = 0;
    m_mem.flash.EndBusy();
    m_run = ChipRunState{};
    m_run.chipId = m_config.chipId;
    m_run.bootMode = m_config.memory == BootMemory::Otp ? kBootRomOtp : kBootRom;
    if (!intoRom)
        BootFromMemory();
    // Registers are powered on last so they see the boot mode BootFromMemory chose.
    m_regs.PowerOn(m_run.bootMode);
}

// When no bootable content is found, m_run keeps the ROM boot mode and the version set by Boot.
void ChipCore::BootFromMemory() {
    switch (m_config.memory) {
        case BootMemory::Flash: {
            if (auto bank = NewestFlashBank()) {
                m_run.running = CodeImageVersion(m_mem.flash.Head(*bank, kImageHeadLength));
                m_run.bootMode = kBootSpi;
            } else if (const auto head = m_mem.flash.Head(0, kImageHeadLength);
                       head.size() > 1 && head[1] == 0xA5) {
                // A configuration-only image: the ROM code runs with the configuration in flash.
                m_run.running = VersionAt(head, kVersionOffsetShort);
                m_run.bootMode = kBootRomSpi;
            }
            break;
        }
        case BootMemory::Eeprom8:
        case BootMemory::Eeprom16: {
            // Only enough of the EEPROM to hold the tag byte and the short-offset version is read.
            const auto e = m_mem.eeprom.Head(kVersionOffsetShort + sizeof(ImageVersion));
            if (e.size() > 1 && e[1] == 0xA5) {  // the EEPROM tag
                m_run.running = VersionAt(e, kVersionOffsetShort);
                m_run.bootMode = kBootSpi;
            }
            break;
        }
        case BootMemory::Otp: {
            // Only the newest code block counts, and its version is read from the corrected data,
            // as OtpTestDec returns it, not from the raw bytes.
            if (auto block = m_mem.otp.NewestCodeBlock()) {
                std::vector<std::uint8_t> code(block->length);
                m_mem.otp.ReadCorrected(block->start, code);
                m_run.running = VersionAt(code, kVersionOffsetShort);
                m_run.bootMode = kBootSpiOtp;
            }
            break;
        }
    }
}

std::optional<std::uint32_t> ChipCore::NewestFlashBank() const {
    // A dual-bank chip boots the newest valid image at 0 or at the second-bank offsets the
    // update writes to (0x10000, or the image length); a bank whose word at +0x1010 was zeroed
    // is withdrawn. Of equal versions the image at the higher address runs: the banks are
    // visited in rising order and an equal version takes over. Other chips boot the image at 0.
    std::vector<std::uint32_t> banks{0};
    // Only dual-bank chips look beyond 0. A single candidate also skips the withdrawn-word test
    // below, so on other chips a zeroed word at +0x1010 does not stop the image at 0 from booting.
    if (IsDualBankChip(m_config.chipId))
        banks.insert(banks.end(), {0x10000, 0x20000, 0x40000});
    std::optional<std::uint32_t> best;
    ImageVersion bestVersion{};
    for (std::uint32_t bank : banks) {
        const std::vector<std::uint8_t> head = m_mem.flash.Head(bank, kImageHeadLength);
        // A head shorter than kImageHeadLength means the bank lies too near the end of flash to
        // hold an image. A first byte other than 0x02 means no code image there.
        if (head.size() < kImageHeadLength || head[0] != 0x02)
            continue;
        const auto word = std::span<const std::uint8_t>(head).subspan(kBankWithdrawnWord, 4);
        if (banks.size() > 1 && std::all_of(word.begin(), word.end(), [](auto b) { return !b; }))
            continue;
        const ImageVersion v = CodeImageVersion(head);
        // Using >= lets a later bank with an equal version replace an earlier one. Versions 1.2 at
        // 0 and 1.2 at 0x10000 select 0x10000.
        if (!best || v >= bestVersion) {
            best = bank;
            bestVersion = v;
        }
    }
    return best;
}

std::array<std::uint8_t, kStatusAreaSize> ChipCore::StatusArea() const {
    return BuildStatusArea(m_run);
}

// Read-and-clear, so a reset a command requested is delivered to the caller exactly once.
ResetTarget ChipCore::TakeReset() {
    const ResetTarget r = m_reset;
    m_reset = ResetTarget::None;
    return r;
}

// A deadline of 0 means no limit. When the flash stays busy past a set deadline, the call sleeps
// only up to that deadline and reports false. With now 100, busy until 500: deadline 300 sleeps
// 200 and fails, deadline 600 sleeps 400 and succeeds.
bool ChipCore::WaitFlashIdle(const WaitBudget& wait) {
    const std::uint64_t now = Clock().NowMs();
    const std::uint64_t until = m_mem.flash.BusyUntil();
    if (now >= until)
        return true;
    if (wait.deadlineMs != 0 && until > wait.deadlineMs) {
        if (wait.deadlineMs > now)
            wait.Sleep(static_cast<std::uint32_t>(wait.deadlineMs - now));
        return false;
    }
    wait.Sleep(static_cast<std::uint32_t>(until - now));
    return true;
}

// An injected sleep lets callers stand in for the clock's real sleep.
void WaitBudget::Sleep(std::uint32_t ms) const {
    if (sleep)
        sleep(ms);
    else
        Clock().SleepMs(ms);
}

// The range is tested before protection, so an out-of-range change reports kStsErrOutRange even on
// protected flash.
std::uint8_t ChipCore::CheckFlashChange(std::uint64_t address, std::uint64_t length) const {
    if (!m_mem.flash.InRange(address, length))
        return kStsErrOutRange;
    if (m_mem.flash.Protected())
        return kStsHwErr;  // block protection: the flash refuses to program or erase
    return kStsRetNoErr;
}

bool ChipCore::EepromWidthAllowed(Op op) const {
    const bool eight = op == Op::Eep8Read || op == Op::Eep8Write;
    const bool sixteen = op == Op::Eep16Read || op == Op::Eep16Write;
    // A part with one address width does not answer the other width's transfers.
    if (m_config.memory == BootMemory::Eeprom8 && sixteen)
        return false;
    if (m_config.memory == BootMemory::Eeprom16 && eight)
        return false;
    return true;
}

// Validates a command before Read or Write touches any state. A non-zero status makes both return
// at once with an empty reply and no side effects.
std::uint8_t ChipCore::Check(const Command& c) const {
    const std::uint64_t a = c.address;
    const std::uint64_t n = c.length;
    switch (c.op) {
        case Op::GetStatus:
            // param selects an 8-byte slot of the status area: param 2 with length 8 needs bytes
            // 16 to 23 to lie inside kStatusAreaSize.
            return InSpace(std::uint64_t{c.param} * 8, n, kStatusAreaSize) ? kStsRetNoErr
                                                                           : kStsErrOutRange;
        case Op::ReadIMem:
            return InSpace(a, n, m_iram.size()) ? kStsRetNoErr : kStsErrOutRange;
        case Op::ReadMem:
        case Op::WriteMem:
        case Op::ReadPhy:
        case Op::WritePhy:
            // Register and PHY accesses share one 64 KiB address space; m_phy is sized 0x10000 to
            // match.
            return InSpace(a, n, 0x10000) ? kStsRetNoErr : kStsErrOutRange;
        case Op::ReadCode:
        case Op::NorRead:
        case Op::SpiRead:
            return m_mem.flash.InRange(a, n) ? kStsRetNoErr : kStsErrOutRange;
        case Op::NorWrite:
        case Op::SpiWrite:
            return CheckFlashChange(a, n);
        case Op::NorErase:
        case Op::SpiEraseChip:
            // A chip erase is checked over the whole flash, so protection refuses it even though
            // the command carries no address.
            return CheckFlashChange(0, m_mem.flash.Size());
        case Op::SpiEraseSector:
            return CheckFlashChange(a & ~(kSectorSize - 1), kSectorSize);
        case Op::SpiEraseBlock:
            return CheckFlashChange(a & ~(kBlockSize - 1), kBlockSize);
        case Op::NorTag:
        case Op::SpiTag:
            return CheckFlashChange(kFlashTagAddress, 2);
        case Op::SpiWriteSr:
            // Write programs the status register from data[0], so at least one byte is required.
            return n >= 1 ? kStsRetNoErr : kStsErrLen;
        case Op::Eep8Read:
        case Op::Eep8Write:
        case Op::Eep16Read:
        case Op::Eep16Write:
            return EepromWidthAllowed(c.op) ? kStsRetNoErr : kStsHwErr;
        case Op::OtpWrite:
            if (!m_mem.otp.InRange(a, n))
                return kStsErrOutRange;
            return m_regs.OtpLocked() ? kStsHwErr : kStsRetNoErr;
        case Op::OtpRead:
        case Op::OtpBlankCheck:
        case Op::OtpTestDec:
            return m_mem.otp.InRange(a, n) ? kStsRetNoErr : kStsErrOutRange;
        case Op::OtpAllBlankCheck:
            // A zero length only checks that the start address lies within OTP; the command scans
            // from there to the end.
            return m_mem.otp.InRange(a, 0) ? kStsRetNoErr : kStsErrOutRange;
        case Op::ResetGeneric:
            return (c.param >= 7 && c.param <= 9) ? kStsRetNoErr : kStsUnknownSubCmd;
        case Op::DataControlSize:
            return kStsUnknownSubCmd;  // a transport matter, never reaches the firmware
        default:
            return kStsRetNoErr;
    }
}

// The reply is first sized to the requested length and zero-filled, so any branch that copies
// fewer bytes leaves zeros after them. Branches that assign a fixed reply instead return their own
// size whatever length was asked.
CoreAnswer ChipCore::Read(const Command& c, std::vector<std::uint8_t>& reply,
                          const WaitBudget& wait) {
    CoreAnswer answer;
    answer.status = Check(c);
    if (answer.status != kStsRetNoErr)
        return answer;
    reply.assign(c.length, 0);
    switch (c.op) {
        case Op::GetStatus: {
            const auto area = StatusArea();
            std::copy_n(area.begin() + c.param * 8, c.length, reply.begin());
            break;
        }
        case Op::Qualify:
            reply.assign(kStatusSignature.begin(), kStatusSignature.end());
            break;
        case Op::ReadIMem:
            std::copy_n(m_iram.begin() + c.address, c.length, reply.begin());
            break;
        case Op::ReadMem:
            for (std::uint32_t i = 0; i < c.length; ++i)
                reply[i] = m_regs.Read(static_cast<std::uint16_t>(c.address + i));
            break;
        case Op::ReadPhy:
            std::copy_n(m_phy.begin() + c.address, c.length, reply.begin());
            break;
        case Op::ReadCode:
        case Op::NorRead:
        case Op::SpiRead:
            // A timeout returns with the status still kStsRetNoErr and timedOut set, and the reply
            // is left as the zero-filled buffer.
            if (!WaitFlashIdle(wait)) {
                answer.timedOut = true;
                return answer;
            }
            m_mem.flash.Read(c.address, reply);
            break;
        case Op::SpiReadId:
            // Fixed 8-byte identification with the capacity code third: 0x14 for the default 1 MiB
            // flash.
            reply = {0xEF, 0x40, CapacityCode(m_mem.flash.Size()), 0, 0, 0, 0, 0};
            break;
        case Op::SpiReadSr:
            reply = {m_mem.flash.Status(Clock().NowMs())};
            break;
        case Op::SpiEraseDone:
            // 1 once no erase is in progress, 0 while one is.
            reply = {static_cast<std::uint8_t>(m_mem.flash.Busy(Clock().NowMs()) ? 0 : 1)};
            break;
        case Op::Eep8Read:
        case Op::Eep16Read:
        case Op::ExtMemRead:
            m_mem.eeprom.Read(c.address, reply);
            break;
        case Op::I2cRegRead:
            m_i2c.RegRead(c.address, reply);
            break;
        case Op::I2cRead:
            m_i2c.Read(static_cast<std::uint8_t>(c.param), reply);
            break;
        case Op::I2cLongRead:
            m_i2c.LongRead(c.param, c.address, reply);
            break;
        case Op::OtpRead:
            m_mem.otp.Read(c.address, reply);
            break;
        case Op::OtpTestDec:
            m_mem.otp.ReadCorrected(c.address, reply);
            break;
        case Op::OtpBlankCheck: {
            // One byte per OTP byte: 0 where it is blank, 1 where any bit is programmed.
            std::vector<std::uint8_t> raw(c.length);
            m_mem.otp.Read(c.address, raw);
            for (std::size_t i = 0; i < raw.size(); ++i)
                reply[i] = raw[i] ? 1 : 0;
            break;
        }
        case Op::OtpAllBlankCheck: {
            // Byte 0: 1 when everything from the address to the end is blank; bytes 1-2: the
            // first programmed address (big-endian), 0xFFFF when none.
            std::vector<std::uint8_t> raw(OtpMemory::kSize - c.address);
            m_mem.otp.Read(c.address, raw);
            auto it = std::find_if(raw.begin(), raw.end(), [](std::uint8_t b) { return b; });
            const std::uint32_t first =
                it == raw.end() ? 0xFFFF : c.address + static_cast<std::uint32_t>(it - raw.begin());
            std::vector<std::uint8_t> r{static_cast<std::uint8_t>(it == raw.end()),
                                        static_cast<std::uint8_t>(first >> 8),
                                        static_cast<std::uint8_t>(first)};
            std::copy_n(r.begin(), std::min<std::size_t>(r.size(), reply.size()), reply.begin());
            break;
        }
        case Op::OtpFailAddr: {
            const auto& fr = m_mem.otp.FailReply();
            std::copy_n(fr.begin(), std::min<std::size_t>(fr.size(), reply.size()), reply.begin());
            break;
        }
        case Op::SignatureGet:
            reply = SignatureReply();
            break;
        case Op::StatusByte:
            reply = {static_cast<std::uint8_t>(RunningCode() ? 1 : 0)};
            break;
        default:
            answer.status = kStsErrDir;  // a host-to-device command read back
            break;
    }
    return answer;
}

// The state byte is 0 idle, 1 checking, 2 passed or 4 failed. The result only appears on a read
// made once kSignatureCheckMs has passed since the start, and a Busy outcome leaves it at 1 for
// good.
std::vector<std::uint8_t> ChipCore::SignatureReply() {
    if (m_signatureState == 1 && m_config.faults.signature != SignatureOutcome::Busy &&
        Clock().NowMs() >= m_signatureDoneMs) {
        m_signatureState = m_config.faults.signature == SignatureOutcome::Pass ? 2 : 4;
    }
    return {m_signatureState};
}

CoreAnswer ChipCore::Write(const Command& c, std::span<const std::uint8_t> data,
                           const WaitBudget& wait) {
    CoreAnswer answer;
    answer.status = Check(c);
    if (answer.status != kStsRetNoErr)
        return answer;
    // Data beyond the command's length is ignored; shorter data is not padded.
    data = data.first(std::min<std::size_t>(data.size(), c.length));
    const std::uint64_t now = Clock().NowMs();
    const bool touchesFlash = c.op == Op::NorWrite || c.op == Op::SpiWrite ||
                              c.op == Op::NorErase || c.op == Op::SpiEraseChip ||
                              c.op == Op::SpiEraseSector || c.op == Op::SpiEraseBlock ||
                              c.op == Op::NorTag || c.op == Op::SpiTag;
    // Every command that changes flash first waits out an erase still in progress; if the wait
    // budget runs out, nothing is changed.
    if (touchesFlash && !WaitFlashIdle(wait)) {
        answer.timedOut = true;
        return answer;
    }
    switch (c.op) {
        case Op::ResetUpdate:
        case Op::ResetAlternate:
            // Reset commands only record the target; the caller collects it through TakeReset.
            m_reset = ResetTarget::RomLoader;
            break;
        case Op::ResetRestart:
            m_reset = ResetTarget::Restart;
            break;
        case Op::ResetGeneric:
            // Check admits only params 7 to 9, so 9 restarts and 7 or 8 enter the ROM loader.
            m_reset = c.param == 9 ? ResetTarget::Restart : ResetTarget::RomLoader;
            break;
        case Op::WriteMem:
            for (std::size_t i = 0; i < data.size(); ++i)
                m_regs.Write(static_cast<std::uint16_t>(c.address + i), data[i]);
            break;
        case Op::WritePhy:
            std::copy(data.begin(), data.end(), m_phy.begin() + c.address);
            break;
        case Op::NorWrite:
        case Op::SpiWrite:
            m_mem.flash.Program(c.address, data);
            break;
        case Op::NorTag:
        case Op::SpiTag: {
            const std::uint8_t tag[2] = {0x55, 0xAA};
            m_mem.flash.Program(kFlashTagAddress, tag);
            break;
        }
        case Op::NorErase:
        case Op::SpiEraseChip:
            m_mem.flash.Erase(0, static_cast<std::uint32_t>(m_mem.flash.Size()), now,
                              m_config.eraseMs);
            // Only a whole-chip erase can wait for its own completion within the command; sector
            // and block erases return at once and leave the wait to the next flash command.
            if (c.waitForCompletion && !WaitFlashIdle(wait))
                answer.timedOut = true;
            break;
        case Op::SpiEraseSector:
            m_mem.flash.Erase(c.address & ~(kSectorSize - 1), kSectorSize, now, m_config.eraseMs);
            break;
        case Op::SpiEraseBlock:
            m_mem.flash.Erase(c.address & ~(kBlockSize - 1), kBlockSize, now, m_config.eraseMs);
            break;
        case Op::SpiWriteSr:
            // The flash can refuse the new status byte, depending on the write-protect pin level
            // read from the registers, and that refusal becomes a hardware error.
            if (!m_mem.flash.WriteStatus(data[0], m_regs.FlashWriteProtectPinHigh()))
                answer.status = kStsHwErr;
            break;
        case Op::Eep8Write:
        case Op::Eep16Write:
        case Op::ExtMemWrite:
            m_mem.eeprom.Write(c.address, data);
            break;
        case Op::I2cRegWrite:
            m_i2c.RegWrite(c.address, data);
            break;
        case Op::I2cWrite:
            m_i2c.Write(static_cast<std::uint8_t>(c.param), data);
            break;
        case Op::I2cLongWrite:
            m_i2c.LongWrite(c.param, c.address, data);
            break;
        case Op::OtpWrite:
            // A programming whose supply dropped fails; the chip itself stays reachable.
            if (!m_mem.otp.Program(c.address, data, c.param))
                answer.status = kStsHwErr;
            // The unplug request is raised when the count of programmings reaches the armed
            // number, whether or not this programming succeeded.
            if (m_config.faults.otpUnplugAfter != 0 &&
                m_mem.otp.Programmings() == m_config.faults.otpUnplugAfter)
                m_unplug = true;
            break;
        case Op::SignatureSet:
            // The same request starts a check and, once one ran, ends it again.
            if (m_signatureState == 0) {
                m_signatureState = 1;
                m_signatureDoneMs = now + kSignatureCheckMs;
            } else {
                m_signatureState = 0;
            }
            break;
        // Accepted with data and otherwise ignored.
        case Op::VendorCmd10:
            break;
        default:
            answer.status = kStsErrDir;  // a device-to-host command sent with data
            break;
    }
    // A memory whose file could not take the change reports a hardware error rather than
    // letting the host believe its data is kept.
    if (m_mem.flash.PersistFailed() || m_mem.eeprom.PersistFailed() || m_mem.otp.PersistFailed())
        answer.status = kStsHwErr;
    return answer;
}

}  // namespace uafw::sim
