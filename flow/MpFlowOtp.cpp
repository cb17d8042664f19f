// SPDX-License-Identifier: MIT
#include "flow/MpFlowOtp.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "flow/ConsoleOutput.h"
#include "platform/OperationLog.h"

namespace {
// What an interrupted block looks like at its start: the OTP area header (memory kind 0x60,
// signature 0xA5, chip byte, 16-bit total length, count), read in chunks of 256 bytes.
constexpr std::uint8_t kOtpImageKind = 0x60;
constexpr std::uint8_t kOtpAreaSignature = 0xA5;
// Kind, signature, chip byte, two length bytes and the count make six bytes, so a declared length
// below six cannot describe even its own header.
constexpr std::size_t kOtpBlockHeaderSize = 6;
// MP_OTPStrayBlockLength reads the rest of the block area in pieces of this size.
constexpr std::size_t kOtpStrayReadChunk = 256;

// Progress of a chunked OTP transfer: 10..90 over the bytes done.
std::int32_t ChunkProgress(std::size_t done, std::size_t total) {
    // Example: 512 of 2048 bytes done gives 10 + 512 × 80 / 2048 = 30, and all bytes done gives
    // 90. A total of 0 is taken as 1, so the division never divides by zero.
    return static_cast<std::int32_t>(10 + done * 80 / std::max<std::size_t>(total, 1));
}

// Bytes {0x12, 0x34} give 0x1234. Both the ECC entries and the fail reply store their addresses in
// this order.
std::uint16_t BigEndian16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

// An empty span counts as all zero.
bool AllZero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// ECC entry n (1..16) of a table copy.
struct EccView {
    // Bytes 0 and 1 of the entry, high byte first: the OTP address the entry repairs.
    std::uint16_t address = 0;
    // Byte 2: the value the entry supplies for that address.
    std::uint8_t value = 0;
    // Byte 3: compared with kEccInUse to tell a live entry.
    std::uint8_t flag = 0;
    // Set when every byte of the entry is zero. The methods below treat such an entry as unused
    // and available for a new repair.
    bool free = false;
};

// n counts from 1, so n = 1 reads the first kOtpEccEntrySize bytes of the copy. Each caller loops
// n over 1..kOtpEntryCount, which keeps the pointer inside the array.
EccView EccOf(const std::array<std::uint8_t, kOtpEccEntrySize * kOtpEntryCount>& table, int n) {
    const std::uint8_t* e = table.data() + kOtpEccEntrySize * static_cast<std::size_t>(n - 1);
    EccView v;
    v.address = BigEndian16(e);
    v.value = e[2];
    v.flag = e[3];
    v.free = AllZero(std::span<const std::uint8_t>(e, kOtpEccEntrySize));
    return v;
}

// The address of ECC entry n, numbered 1..16.
std::uint32_t EccNumberAddress(int n) {
    // Entry 1 lands on kOtpEccTable itself and entry n on kOtpEccTable + (n - 1) ×
    // kOtpEccEntrySize. These are the offsets EccOf uses on the table copy.
    return kOtpEccTable - kOtpEccEntrySize + kOtpEccEntrySize * static_cast<std::uint32_t>(n);
}

}  // namespace

// Posts the read status and then reads. With `progress` set, each chunk moves the bar through
// 10..90.
int CMpFlow_OTP::OTP_ReadEx_Cmd2(std::uint32_t start, std::span<std::uint8_t> buffer,
                                 bool progress) {
    PostStatus(kStatusRead);
    return ReadInChunks(start, buffer, progress);
}

// The same chunked read, without status or progress. OTP_UpdateEx_Cmd2 uses it to read a written
// block back.
int CMpFlow_OTP::OTP_Veriry_Cmd2(std::uint32_t start, std::span<std::uint8_t> buffer) {
    return ReadInChunks(start, buffer, false);
}

// Reads kOtpChunkSize bytes at a time from OTP address start + done. A cancel or a failed read
// returns 0 at once and leaves the buffer partly filled. An empty buffer returns 1 without any
// device read.
int CMpFlow_OTP::ReadInChunks(std::uint32_t start, std::span<std::uint8_t> buffer, bool progress) {
    for (std::size_t done = 0; done < buffer.size();) {
        if (MP_CheckCancel())
            return 0;
        const std::size_t n = std::min<std::size_t>(kOtpChunkSize, buffer.size() - done);
        if (!OtpRead(start + static_cast<std::uint32_t>(done), buffer.subspan(done, n)))
            return 0;
        done += n;
        if (progress)
            PostProgress(ChunkProgress(done, buffer.size()));
    }
    return 1;
}

// Lays the ECC repairs over a read-back. Each in-use entry whose address falls in [start, start +
// buffer size) replaces that byte with its stored value, so the buffer shows what the repaired OTP
// reads as. An unreadable entry is logged and makes the result 0, but the other entries are still
// applied.
int CMpFlow_OTP::MP_OTPGetCorrectCodeData(std::uint32_t start, std::span<std::uint8_t> buffer) {
    LogScope log("CMpFlow_OTP::MP_OTPGetCorrectCodeData", true, uafw::kLogOtp);
    int complete = 1;
    for (int i = 0; i < kOtpEntryCount; ++i) {
        std::array<std::uint8_t, kOtpEccEntrySize> entry{};
        if (!OtpRead(OtpEccEntryAddress(i), entry)) {
            log.Fail("Read ECC %d Fail\n", i);
            complete = 0;
            continue;
        }
        if (entry[3] != kEccInUse)
            continue;
        // Example: entry bytes 0x01 0x20 give address 0x0120; with start 0x0100 the value lands in
        // buffer[0x20].
        const std::uint32_t address = (std::uint32_t{entry[0]} << 8) | entry[1];
        // The subtraction runs only after address >= start has been checked, so it cannot wrap.
        if (address >= start && address - start < buffer.size())
            buffer[address - start] = entry[2];
    }
    return complete;
}

// ---- device helpers ------------------------------------------------------------------------

bool CMpFlow_OTP::ReadFailReply(FailReply& reply) {
    std::array<std::uint8_t, kOtpFailReplySize> bytes{};
    // The reply is reset first, so a failed read leaves a zero count and no listed addresses.
    reply = FailReply{};
    if (!OtpFailReply(bytes))
        return false;
    // Byte 0 is the fail count, bytes 1..16 hold up to eight addresses with the high byte first,
    // and bytes 17..18 hold the address where programming stands.
    reply.count = bytes[0];
    // Only eight address slots exist, whatever count the device gives.
    reply.listed = std::min<std::uint32_t>(reply.count, kOtpFailSlots);
    for (std::uint32_t k = 0; k < reply.listed; ++k)
        reply.address[k] = BigEndian16(&bytes[1 + 2 * k]);
    reply.current = BigEndian16(&bytes[17]);
    return true;
}

// Writes a table entry with kOtpFailSlots as the write's second argument, then reads the fail
// reply even when the write failed. Success needs the write, the reply and a fail count of zero,
// so an entry that programmed with any failing byte counts as failed.
bool CMpFlow_OTP::ProgramTable(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    const int written = OtpWrite(address, kOtpFailSlots, bytes);
    FailReply reply;
    const bool replied = ReadFailReply(reply);
    return written && replied && reply.count == 0;
}

// Retires `count` bytes of a table entry by programming the complement of what they hold. Nothing
// happens when MP_OTPWriteEnale refuses, or when count is 0 or larger than one VD entry. No result
// is returned, so callers cannot tell whether the retire took.
void CMpFlow_OTP::RetireBytes(std::uint32_t address, std::uint32_t count) {
    if (!MP_OTPWriteEnale())
        return;
    std::array<std::uint8_t, kOtpVdEntrySize> bytes{};
    if (count == 0 || count > bytes.size())
        return;
    const auto span = std::span<std::uint8_t>(bytes).first(count);
    // An unreadable entry is retired all the same: the complement of "unknown" is every bit.
    if (!OtpRead(address, span))
        std::fill(span.begin(), span.end(), 0x00);
    for (std::uint8_t& b : span)
        b = static_cast<std::uint8_t>(~b);
    ProgramTable(address, span);
}

// Fills m_eccTable, the copy that the ECC methods below decode. Each of them calls this first
// rather than relying on an earlier read.
bool CMpFlow_OTP::ReadEccTable() {
    if (OtpRead(kOtpEccTable, m_eccTable))
        return true;
    m_eccTable.fill(0xFF);  // unread: no entry counts as free or in use
    return false;
}

// Only slots whose flag is set count, so the 0xFFFF addresses MP_OTPInit leaves in empty slots
// never match.
bool CMpFlow_OTP::InFailSlots(std::uint16_t address) const {
    for (int i = 0; i < kOtpFailSlots; ++i)
        if (m_dwFailFlag[i] && m_wFailAddr[i] == address)
            return true;
    return false;
}

// Takes the first slot whose flag is clear and returns false when all slots are taken. It does not
// look for duplicates: both callers test InFailSlots first.
bool CMpFlow_OTP::RecordFailSlot(std::uint16_t address, std::uint8_t value) {
    for (int i = 0; i < kOtpFailSlots; ++i) {
        if (m_dwFailFlag[i])
            continue;
        m_wFailAddr[i] = address;
        m_byFailValue[i] = value;
        m_dwFailFlag[i] = 1;
        return true;
    }
    return false;
}

void CMpFlow_OTP::PostNotWritable() {
    // A lock state that could not be read is a device failure, not a locked OTP.
    PostFailure(m_bLockUnknown ? kOtpWriteFailCode : kOtpLockedCode);
}

// ---- engine steps --------------------------------------------------------------------------

int CMpFlow_OTP::MP_OTPWriteEnale() {
    // Reads the lock register and programs nothing. It answers 1 only when the lock bit is clear.
    // m_bLockUnknown tells the two zero results apart for PostNotWritable and
    // RecordPendingVdEntry.
    LogScope log("CMpFlow_OTP::MP_OTPWriteEnale", true, uafw::kLogOtp);
    // Spins for at least one microsecond before the register read.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(1);
    while (std::chrono::steady_clock::now() < until) {
    }
    std::uint8_t value = 0;
    m_bLockUnknown = false;
    if (!ReadByte(kOtpLockRegister, value)) {
        m_bLockUnknown = true;
        // The lock state is unknown: nothing is programmed on an unknown state.
        log.Fail("Read Lock State Fail\n");
        return 0;
    }
    if (value & kOtpLockBit) {
        log.Line("Lock\n");
        return 0;
    }
    log.Line("Not Lock\n");
    return 1;
}

// Counts the all-zero VD entries into m_uVDFlagNum, which MP_OTPWrite treats as the number of free
// entries. The same read refreshes m_vdTable, which MP_CheckVDInfo decodes, so this must run
// before it.
int CMpFlow_OTP::MP_CheckVDNUM() {
    LogScope log("CMpFlow_OTP::MP_CheckVDNUM", true, uafw::kLogOtp);
    m_uVDFlagNum = 0;
    if (!OtpRead(kOtpVdTable, m_vdTable)) {
        // After a failed read no entry is all zero, so the caller sees a count of zero.
        m_vdTable.fill(0xFF);
        log.Fail("Read VD Table Fail\n");
        return 0;
    }
    for (int i = 0; i < kOtpEntryCount; ++i) {
        const auto entry = std::span<const std::uint8_t>(m_vdTable).subspan(
            kOtpVdEntrySize * static_cast<std::size_t>(i), kOtpVdEntrySize);
        if (AllZero(entry))
            ++m_uVDFlagNum;
    }
    return 1;
}

// A VD entry is usable only when no in-use ECC entry repairs a byte inside the entry itself, from
// entryAddress to entryAddress + kOtpVdEntrySize - 1. In that case the last byte of the VD entry
// and the last byte of the covering ECC entry are both retired, and 0 is returned.
int CMpFlow_OTP::MP_OTPBlockValidAndSet(std::uint32_t entryAddress, int index) {
    LogScope log("CMpFlow_OTP::MP_OTPBlockValidAndSet", true, uafw::kLogOtp);
    if (index < 0 || index >= kOtpEntryCount)
        return 0;
    if (!ReadEccTable()) {
        // Remembered so that MP_CheckVDInfo refuses the write after its search has finished.
        m_bEccTableUnread = true;
        return 0;  // an entry that cannot be checked is not used
    }
    for (int j = 1; j <= kOtpEntryCount; ++j) {
        const EccView e = EccOf(m_eccTable, j);
        if (e.flag != kEccInUse || e.address < entryAddress ||
            e.address >= entryAddress + kOtpVdEntrySize)
            continue;
        log.Line("VD %d covered by ECC %d\n", index, j);
        RetireBytes(OtpVdEntryAddress(index) + kOtpVdEntrySize - 1, 1);
        RetireBytes(EccNumberAddress(j) + kOtpEccEntrySize - 1, 1);
        return 0;
    }
    return 1;
}

// Chooses where the new block goes. m_iPreSelBlock becomes the highest entry with a nonzero flag
// that MP_OTPBlockValid accepts, or 0. m_iSelBlock becomes the lowest all-zero entry that
// MP_OTPBlockValidAndSet passes. m_wStartAddr becomes the end of the nearest valid entry below the
// chosen one.
int CMpFlow_OTP::MP_CheckVDInfo(std::uint32_t length) {
    LogScope log("CMpFlow_OTP::MP_CheckVDInfo", true, uafw::kLogOtp);
    const auto vd = [this](int i) { return OtpVdEntry::Decode(&m_vdTable[kOtpVdEntrySize * i]); };
    m_bEccTableUnread = false;
    m_iPreSelBlock = 0;
    for (int i = kOtpEntryCount - 1; i >= 0; --i) {
        if (vd(i).flag != 0 && MP_OTPBlockValid(OtpVdEntryAddress(i)) == 1) {
            m_iPreSelBlock = i;
            break;
        }
    }
    int chosen = -1;
    // Each entry is checked until one is chosen, and entries found covered by ECC are retired
    // along the way.
    for (int i = 0; i < kOtpEntryCount && chosen < 0; ++i) {
        if (MP_OTPBlockValidAndSet(OtpVdEntryAddress(i), i) == 0)
            continue;
        if (vd(i).allZero)
            chosen = i;
    }
    if (chosen < 0) {
        log.Fail("Not Find Sel Block\n");
        PostFailure(kOtpNotFindVdCode);
        return 0;
    }
    m_iSelBlock = chosen;
    m_wPreBlockAddr = 0;
    m_wPreBlockLen = 0;
    // With entry 0 chosen there is no earlier block, and the new block starts at OTP address 0.
    if (chosen == 0) {
        log.Line("VD Flag Initial\n");
    } else {
        int previous = -1;
        // Example: chosen entry 3, entry 2 valid with start 0x0100 and length 0x0200, gives a
        // start address of 0x0300. When no lower entry is valid, the start stays 0.
        for (int j = chosen - 1; j >= 0 && previous < 0; --j)
            if (MP_OTPBlockValid(OtpVdEntryAddress(j)) == 1)
                previous = j;
        if (previous < 0) {
            log.Line("VD Flag Second\n");
        } else {
            log.Line("Find VD Flag %d\n", previous);
            m_wPreBlockAddr = vd(previous).start;
            m_wPreBlockLen = vd(previous).length;
        }
    }
    // An entry whose check could not read the ECC table was passed over as untrustworthy
    // although it may record the newest block: the start address could then lie on that block.
    if (m_bEccTableUnread) {
        log.Fail("Read ECC Table Fail\n");
        // m_iSelBlock goes back to the last used entry, so nothing points at an entry that was
        // never written.
        m_iSelBlock = m_iPreSelBlock;
        PostFailure(kOtpWriteFailCode);
        return 0;
    }
    // In 32 bits: a retired entry may read 0xFFFF for both start and length.
    if (std::uint64_t{length} + m_wPreBlockLen + m_wPreBlockAddr >= kOtpBlockCapacity + 1) {
        log.Fail("Exceed Code Length\n");
        m_iSelBlock = m_iPreSelBlock;
        PostFailure(kOtpExceedLengthCode);
        return 0;
    }
    m_wStartAddr = static_cast<std::uint16_t>(m_wPreBlockAddr + m_wPreBlockLen);
    return 1;
}

// Returns 1 when the area at `start` looks used: a run of eight nonzero bytes within up to 256
// bytes read there, or a failed read. 0 means the area is taken as blank. A start at or past
// kOtpBlockCapacity also returns 0.
int CMpFlow_OTP::MP_CheckOTPWriteInValid(std::uint32_t start) {
    LogScope log("CMpFlow_OTP::MP_CheckOTPWriteInValid", true, uafw::kLogOtp);
    if (start >= kOtpBlockCapacity)
        return 0;
    const std::uint32_t end = std::min<std::uint32_t>(start + 256, kOtpBlockCapacity);
    std::vector<std::uint8_t> bytes(end - start);
    if (!OtpRead(start, bytes)) {
        // What lies behind the last block is unknown: nothing is written over it.
        log.Fail("Read OTP Fail 0x%x\n", start);
        return 1;
    }
    // p + 7 < size keeps the eight-byte window inside the read, so a read shorter than eight bytes
    // finds no run.
    for (std::uint32_t p = 0; p + 7 < bytes.size(); ++p) {
        if (std::all_of(bytes.begin() + p, bytes.begin() + p + 8,
                        [](std::uint8_t b) { return b != 0; })) {
            log.Line("OTP wAddr 0x%x abnormal\n", start + p);
            return 1;
        }
    }
    return 0;
}

// Reads the whole rest of the area from `start`. It returns the declared length of a block header
// found there when every byte behind that length is zero, and 0 otherwise.
std::uint32_t CMpFlow_OTP::MP_OTPStrayBlockLength(std::uint32_t start) {
    if (start >= kOtpBlockCapacity)
        return 0;
    std::vector<std::uint8_t> rest(kOtpBlockCapacity - start);
    for (std::size_t done = 0; done < rest.size();) {
        const std::size_t n = std::min<std::size_t>(kOtpStrayReadChunk, rest.size() - done);
        if (!OtpRead(static_cast<std::uint32_t>(start + done),
                     std::span<std::uint8_t>(rest.data() + done, n)))
            return 0;
        done += n;
    }
    if (rest.size() < kOtpBlockHeaderSize || rest[0] != kOtpImageKind ||
        rest[1] != kOtpAreaSignature)
        return 0;
    // Length bytes 3 and 4, low byte first: 0x34 0x12 gives 0x1234.
    const std::uint32_t declared = rest[3] | std::uint32_t{rest[4]} << 8;
    // A length shorter than the header, or one reaching past the area, cannot belong to an
    // interrupted block.
    if (declared < kOtpBlockHeaderSize || declared > rest.size())
        return 0;
    if (std::any_of(rest.begin() + declared, rest.end(), [](std::uint8_t b) { return b != 0; }))
        return 0;  // data behind the block's own end: not what an interrupted write leaves
    return declared;
}

// Writes a VD entry for the leftover block with the retired flag, at `start` with its declared
// length. MP_CheckVDInfo then places the new block behind it.
int CMpFlow_OTP::MP_OTPRecordStrayBlock(std::uint32_t start) {
    LogScope log("CMpFlow_OTP::MP_OTPRecordStrayBlock", true, uafw::kLogOtp);
    const std::uint32_t declared = MP_OTPStrayBlockLength(start);
    if (declared == 0)
        return 0;
    // RecordPendingVdEntry takes the entry's start address from m_wStartAddr.
    m_wStartAddr = static_cast<std::uint16_t>(start);
    if (!RecordPendingVdEntry(declared, kVdRetired))
        return 0;
    log.Line("Interrupted block 0x%x+0x%x recorded as failed\n", start, declared);
    uafw::PrintConsole(
        "An interrupted OTP write was recorded as a failed block; the write goes "
        "on behind it\n");
    return 1;
}

// Must run before MP_OTPGetTotalErrorNum and the write. The fail slots and m_byECCNumList carry
// over from any earlier write and are only read, never reset, by the steps that follow.
void CMpFlow_OTP::MP_OTPInit() {
    LogScope log("CMpFlow_OTP::MP_OTPInit", true, uafw::kLogOtp);
    m_byECCNumList.fill(0);
    m_dwFailFlag.fill(0);
    m_byFailValue.fill(0);
    m_wFailAddr.fill(0xFFFF);
}

// Sorts the ECC entries for a block of `length` bytes at `start`. Up to kOtpFailSlots in-use
// entries below the block are listed in m_byECCNumList. Free entries, and placeholders (in use,
// value 0) inside the block, count into m_uVirtualECCNum. Placeholders behind the block but inside
// the area count into m_uSubECCNum.
void CMpFlow_OTP::MP_OTPGetTotalErrorNum(std::uint32_t start, std::uint32_t length) {
    LogScope log("CMpFlow_OTP::MP_OTPGetTotalErrorNum", true, uafw::kLogOtp);
    m_uActualECCNum = kOtpFailSlots;
    m_uVirtualECCNum = 0;
    m_uSubECCNum = 0;
    ReadEccTable();  // unread, every entry reads 0xFF and counts for nothing
    for (int n = 1; n <= kOtpEntryCount; ++n) {
        const EccView e = EccOf(m_eccTable, n);
        if (e.free) {
            ++m_uVirtualECCNum;
        } else if (e.flag == kEccInUse && e.address < start) {
            if (m_uActualECCNum > 0) {
                // The first listed entry goes to position 0 (kOtpFailSlots - kOtpFailSlots), the
                // next to 1, and so on; m_uActualECCNum counts the positions left.
                m_byECCNumList[kOtpFailSlots - m_uActualECCNum] = static_cast<std::uint8_t>(n);
                --m_uActualECCNum;
            }
        } else if (e.flag == kEccInUse && e.value == 0) {
            if (e.address < start + length)
                ++m_uVirtualECCNum;
            else if (e.address < kOtpBlockCapacity)
                ++m_uSubECCNum;
        }
    }
    log.Line("m_uActualECCNum is %u m_uVirtualECCNum is %u m_uSubECCNum %u\n", m_uActualECCNum,
             m_uVirtualECCNum, m_uSubECCNum);
}

// Each placeholder inside the block gets its data byte reduced to the bits the bad byte lacks. The
// wanted value is kept in a fail slot, and MP_OTPReduant later writes the real repair entry from
// it. Nothing changes when the ECC table cannot be read.
void CMpFlow_OTP::MP_OTPConvertBinaryData(std::uint32_t start, std::uint32_t length,
                                          std::span<std::uint8_t> data) {
    LogScope log("CMpFlow_OTP::MP_OTPConvertBinaryData", true, uafw::kLogOtp);
    if (!ReadEccTable())
        return;
    const std::uint32_t held =
        std::min<std::uint32_t>(length, static_cast<std::uint32_t>(data.size()));
    for (int n = 1; n <= kOtpEntryCount; ++n) {
        const EccView e = EccOf(m_eccTable, n);
        if (e.flag != kEccInUse || e.value != 0 || e.address < start || e.address - start >= held)
            continue;
        log.Line("ErrAddr 0x%04x\n", e.address);
        // The index is below `held`, which is no more than data.size().
        std::uint8_t& target = data[e.address - start];
        const std::uint8_t wanted = target;
        std::uint8_t programmed = 0;
        // When the bad byte cannot be read, the data byte stays as it is, but the fail slot is
        // still recorded.
        if (OtpRead(e.address, std::span<std::uint8_t>(&programmed, 1))) {
            target = MP_ChangeBinaryData(target, programmed);
            log.Line("Change Data\n");
        }
        // The byte is repaired through its placeholder after the write.
        MP_OTPReduceErrNum(e.address, wanted);
    }
}

// Example: data 0xF0 over programmed 0x30 gives 0xF0 & 0xCF = 0xC0.
std::uint8_t CMpFlow_OTP::MP_ChangeBinaryData(std::uint8_t data, std::uint8_t programmed) {
    LogScope log("CMpFlow_OTP::MP_ChangeBinaryData", true, uafw::kLogOtp);
    // Bits already set in the bad byte are not asked for again.
    return static_cast<std::uint8_t>(data & ~programmed);
}

// Each recorded byte takes one unit from the write budget m_uExecECCNum, never going below 0. It
// adds one to m_uTotalErrorNum, which MP_OTPReduant must bring back to zero. A duplicate address
// or a full slot table is logged and leaves the counts alone.
void CMpFlow_OTP::MP_OTPReduceErrNum(std::uint16_t address, std::uint8_t value) {
    LogScope log("CMpFlow_OTP::MP_OTPReduceErrNum", true, uafw::kLogOtp);
    if (InFailSlots(address) || !RecordFailSlot(address, value)) {
        log.Fail("No Slot For 0x%04x\n", address);
        return;
    }
    m_uExecECCNum -= m_uExecECCNum > 0 ? 1 : 0;
    ++m_uTotalErrorNum;
}

// Runs after a chunk is written. Each newly failing byte the reply lists goes into a fail slot,
// together with the value the chunk wanted there. Bytes already in a slot are not counted again;
// the rest must fit in m_uExecECCNum and use it up. On failure m_wCurAddr takes the reply's
// current address, and MP_OTPFailAction retires the block only up to there.
int CMpFlow_OTP::MP_OTPAnalyzeECC(std::uint32_t chunkAddress, std::span<const std::uint8_t> chunk) {
    LogScope log("CMpFlow_OTP::MP_OTPAnalyzeECC", true, uafw::kLogOtp);
    FailReply reply;
    if (!ReadFailReply(reply)) {
        // Without the reply the failing bytes are unknown: that is no clean write.
        log.Fail("Read Fail Address Fail\n");
        PostFailure(kOtpWriteFailCode);
        return 0;
    }
    m_uCurErrorNum = reply.count;
    // Example: a reply with count 3 that lists A, B and C, where A is already in a slot, leaves 2
    // new failures.
    for (int i = 0; i < kOtpFailSlots; ++i) {
        if (!m_dwFailFlag[i])
            continue;
        for (std::uint32_t k = 0; k < reply.listed; ++k) {
            if (reply.address[k] == m_wFailAddr[i]) {
                log.Line("Reduant Addr Again\n");
                --m_uCurErrorNum;
                break;
            }
        }
    }
    if (m_uCurErrorNum == 0) {
        log.Line("No Error Num\n");
        return 1;
    }
    if (m_uExecECCNum < m_uCurErrorNum) {
        m_wCurAddr = reply.current;
        log.Fail("m_uCurErrorNum > m_uExecECCNum\n");
        PostFailure(kOtpErrorNumExceedCode);
        return 0;
    }
    m_uExecECCNum -= m_uCurErrorNum;
    m_uTotalErrorNum += m_uCurErrorNum;
    for (std::uint32_t k = 0; k < reply.listed && m_uCurErrorNum > 0; ++k) {
        const std::uint16_t address = reply.address[k];
        if (InFailSlots(address))
            continue;  // recorded already (by an earlier chunk or earlier in this reply)
        // Only a byte of the chunk just written has a target value.
        if (address < chunkAddress || address - chunkAddress >= chunk.size()) {
            log.Fail("Invalid Addr\n");
            m_wCurAddr = reply.current;
            PostFailure(kOtpFailAddressCode);
            return 0;
        }
        const std::uint8_t value = chunk[address - chunkAddress];
        // A full slot table stops the recording, and the bytes left over end in the failure below.
        if (!RecordFailSlot(address, value))
            break;
        log.Line("Record ECC m_wFailAddr 0x%04x m_byFailValue 0x%02x\n", address, value);
        --m_uCurErrorNum;
    }
    if (m_uCurErrorNum == 0)
        return 1;
    // Failing bytes the reply does not list (more than its eight slots) cannot be repaired.
    m_wCurAddr = reply.current;
    log.Fail("m_uCurErrorNum > m_uExecECCNum\n");
    PostFailure(kOtpErrorNumExceedCode);
    return 0;
}

// One write of the chunk, passing the remaining repair budget (at most 0xFFFF) to the device, then
// the analysis of its failures. Nothing is written a second time here.
int CMpFlow_OTP::MP_OTPWriteWithRetry(std::uint32_t address, std::uint32_t budget,
                                      std::span<const std::uint8_t> chunk) {
    LogScope log("CMpFlow_OTP::MP_OTPWriteWithRetry", true, uafw::kLogOtp);
    if (!MP_OTPWriteEnale()) {
        PostNotWritable();
        return 0;
    }
    if (!OtpWrite(address, static_cast<std::uint16_t>(std::min<std::uint32_t>(budget, 0xFFFF)),
                  chunk)) {
        // The command failed: programming may have stopped part-way; the reply, when it can be
        // read, says where.
        FailReply reply;
        if (ReadFailReply(reply))
            m_wCurAddr = reply.current;
        log.Fail("OTPWrite Fail 0x%x\n", address);
        PostFailure(kOtpWriteFailCode);
        return 0;
    }
    return MP_OTPAnalyzeECC(address, chunk);
}

// Writes one ECC entry that repairs `address`. The result is kOtpEccWritten, or kOtpEccFailed when
// the entry programmed with errors and its last byte was retired. It is kOtpEccLocked when writes
// are refused, or kOtpEccNoEntry when the table is unreadable or no entry is left.
int CMpFlow_OTP::MP_OTPReduantDetail(std::uint16_t address, std::uint8_t value) {
    LogScope log("CMpFlow_OTP::MP_OTPReduantDetail", true, uafw::kLogOtp);
    if (!ReadEccTable())
        return kOtpEccNoEntry;
    if (!MP_OTPWriteEnale()) {
        PostNotWritable();
        return kOtpEccLocked;
    }
    // The placeholder for the address comes first (a second entry for the same byte would
    // contradict it), else the first free entry.
    int chosen = -1;
    std::uint8_t newValue = value;
    for (int n = 1; n <= kOtpEntryCount && chosen < 0; ++n) {
        const EccView e = EccOf(m_eccTable, n);
        if (e.flag == kEccInUse && e.value == 0 && e.address == address) {
            chosen = n;
            // A placeholder takes its value from the reference copy at address - m_wStartAddr, the
            // byte the compare expects. Without a placeholder, the value from the fail slot is
            // used.
            const std::uint32_t offset = std::uint32_t{address} - m_wStartAddr;
            if (address >= m_wStartAddr && offset < m_otpBlockReference.size())
                newValue = m_otpBlockReference[offset];
            log.Line("Write ECC Condition 1 %d byValue %d\n", n, newValue);
        }
    }
    for (int n = 1; n <= kOtpEntryCount && chosen < 0; ++n) {
        if (EccOf(m_eccTable, n).free) {
            chosen = n;
            log.Line("Write ECC Condition 2 %d byValue %d\n", n, newValue);
        }
    }
    if (chosen < 0) {
        log.Fail("No ECC Entry For 0x%04x\n", address);
        return kOtpEccNoEntry;
    }
    // Address high, address low, value, in-use flag: the same order EccOf decodes.
    const std::array<std::uint8_t, kOtpEccEntrySize> entry{static_cast<std::uint8_t>(address >> 8),
                                                           static_cast<std::uint8_t>(address),
                                                           newValue, kEccInUse};
    if (!ProgramTable(EccNumberAddress(chosen), entry)) {
        log.Line("Fail HW Error\n");
        RetireBytes(EccNumberAddress(chosen) + kOtpEccEntrySize - 1, 1);
        return kOtpEccFailed;
    }
    log.Line("Success\n");
    return kOtpEccWritten;
}

// Goes through the fail slots in order and writes one ECC entry per slot. A written entry clears
// the slot and uses up one virtual entry and one error. A failed entry uses up a virtual entry,
// and the same slot is tried again on the next free entry.
int CMpFlow_OTP::MP_OTPReduant() {
    LogScope log("CMpFlow_OTP::MP_OTPReduant", true, uafw::kLogOtp);
    for (int i = 0; i < kOtpFailSlots;) {
        if (!m_dwFailFlag[i]) {
            ++i;
            continue;
        }
        log.Line("index is %d\n", i);
        log.Line("wErrAddr is 0x%x, byValue is %d\n", m_wFailAddr[i], m_byFailValue[i]);
        const int result = MP_OTPReduantDetail(m_wFailAddr[i], m_byFailValue[i]);
        if (result == kOtpEccWritten) {
            log.Line("MP_OTPReduantDetail Success\n");
            m_uVirtualECCNum -= m_uVirtualECCNum > 0 ? 1 : 0;
            m_uTotalErrorNum -= m_uTotalErrorNum > 0 ? 1 : 0;
            m_dwFailFlag[i] = 0;
            ++i;
        } else if (result == kOtpEccFailed) {
            // i stays put so the slot is tried again. The loop still ends, because each such
            // failure lowers m_uVirtualECCNum until the check below fails.
            log.Line("MP_OTPReduantDetail Fail Extern\n");
            m_uVirtualECCNum -= m_uVirtualECCNum > 0 ? 1 : 0;
        } else if (result == kOtpEccLocked) {
            return 0;
        } else {
            log.Fail("MP_OTPReduant Fail\n");
            PostFailure(kOtpReduantFailCode);
            return 0;
        }
        if (m_uTotalErrorNum == 0) {
            log.Line("m_uCurErrorNum become zero\n");
            return 1;
        }
        // Every error still open needs one more entry. Example: 2 virtual entries left for 3
        // errors fails here.
        if (m_uVirtualECCNum < m_uTotalErrorNum || m_uVirtualECCNum == 0) {
            log.Fail("m_uVirtualECCNum lower m_uCurErrorNum\n");
            PostFailure(kOtpEccLowerCode);
            return 0;
        }
    }
    // Reached when every slot has been visited and errors were still open after the last one.
    log.Line("FailFlag Exceed 7 Condition2\n");
    if (m_uTotalErrorNum != 0) {
        // Recorded failing bytes without a slot to repair them from.
        log.Fail("MP_OTPReduant Fail\n");
        PostFailure(kOtpReduantFailCode);
        return 0;
    }
    return 1;
}

// Writes one block: checks for free VD entries, places the block, deals with an interrupted
// earlier write, sets the repair budget, adapts the data for placeholders, writes it chunk by
// chunk, then writes the ECC repairs. `data` is changed in place. m_byWriteStarted is set only
// once the start address is settled, so MP_OTPFailAction leaves the OTP alone on earlier failures.
int CMpFlow_OTP::MP_OTPWrite(std::uint32_t length, std::span<std::uint8_t> data) {
    LogScope log("CMpFlow_OTP::MP_OTPWrite", true, uafw::kLogOtp);
    m_uTotalErrorNum = 0;
    // 0xFFFF means no stop address is known, and MP_OTPWriteBlockFail then takes the whole length.
    m_wCurAddr = 0xFFFF;
    m_byWriteStarted = 0;
    if (length == 0 || length > data.size()) {
        log.Fail("Block Length 0x%x Invalid\n", length);
        PostFailure(kMallocFailCode);
        return 0;
    }
    MP_CheckVDNUM();
    if (m_uVDFlagNum == 0) {
        log.Fail("0 == m_uVDFlagNum\n");
        PostFailure(kOtpNotEnoughVdCode);
        return 0;
    }
    if (!MP_CheckVDInfo(length))
        return 0;
    // After a retired entry for the leftover block is written, the count and the placement are
    // worked out again. The new start must then look blank.
    if (MP_CheckOTPWriteInValid(m_wStartAddr)) {
        // An interrupted write is recorded as the failed block it is; the new block then goes
        // behind it. Anything else behind the last block stays untouched.
        if (!MP_OTPRecordStrayBlock(m_wStartAddr) || !MP_CheckVDNUM() || m_uVDFlagNum == 0 ||
            !MP_CheckVDInfo(length) || MP_CheckOTPWriteInValid(m_wStartAddr)) {
            log.Fail("Last OTP Write Operation Abnomal\n");
            PostFailure(kOtpAbnormalCode);
            return 0;
        }
    }
    m_byWriteStarted = 1;
    log.Line("wStartAddr is 0x%x\n", m_wStartAddr);
    log.Line("wTotalLen  is 0x%x\n", 0u);
    log.Line("wLen  is 0x%x\n", length);
    MP_OTPInit();
    MP_OTPGetTotalErrorNum(m_wStartAddr, length);
    // The budget of repairs the write may use: the virtual count, capped at kOtpFailSlots minus
    // the placeholders behind the block. With more than kOtpFailSlots such placeholders the cap is
    // dropped, since the subtraction would wrap. Example: 8 slots, 3 placeholders behind, 10
    // virtual gives 5.
    if (m_uSubECCNum > kOtpFailSlots)
        m_uExecECCNum = m_uVirtualECCNum;
    else
        m_uExecECCNum = std::min<std::uint32_t>(m_uVirtualECCNum, kOtpFailSlots - m_uSubECCNum);
    if (m_uExecECCNum == 0)
        log.Line("0 == m_uExecECCNum\n");
    const auto block = data.first(length);
    MP_OTPConvertBinaryData(m_wStartAddr, length, block);
    PostStatus(kStatusDownload);
    for (std::uint32_t done = 0; done < length;) {
        if (MP_CheckCancel()) {
            PostFailure(kResetDeviceFailCode);
            return 0;
        }
        const std::uint32_t n = std::min<std::uint32_t>(kOtpChunkSize, length - done);
        const std::uint32_t address = m_wStartAddr + done;
        if (!MP_OTPWriteWithRetry(address, m_uExecECCNum, block.subspan(done, n))) {
            log.Fail("MP_OTPWriteWithRetry Fail 0x%x\n", address);
            return 0;
        }
        done += n;
        // Only a code block moves the progress bar.
        if (m_byOtpBlockKind == kOtpBlockCode)
            PostProgress(ChunkProgress(done, length));
    }
    // Every chunk went in, so a failure from here on retires the whole length.
    m_wCurAddr = 0xFFFF;
    const int result = MP_OTPReduant();
    if (!result)
        log.Fail("MP_OTPReduant Fail\n");
    return result;
}

// Records the written block in the chosen VD entry with the flag of its kind.
int CMpFlow_OTP::MP_OTPWriteBlock(std::uint32_t length) {
    LogScope log("CMpFlow_OTP::MP_OTPWriteBlock", true, uafw::kLogOtp);
    return RecordPendingVdEntry(length, KindFlag());
}

// Entry bytes: start high, start low, length high, length low, flag; start 0x0300 with length
// 0x0120 gives 03 00 01 20. The entry stays in m_pendingVdEntry, so MP_OTPReduantVDFlag can write
// the same bytes into another entry.
int CMpFlow_OTP::RecordPendingVdEntry(std::uint32_t length, std::uint8_t flag) {
    m_pendingVdEntry = {
        static_cast<std::uint8_t>(m_wStartAddr >> 8), static_cast<std::uint8_t>(m_wStartAddr),
        static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), flag};
    // The block's bytes are in the OTP already: only a lock that is known stops the entry. A
    // lock state that could not be read does not, since an unrecorded block would have the next
    // attempt start on top of it, and a locked chip refuses the write itself.
    if (!MP_OTPWriteEnale() && !m_bLockUnknown) {
        PostNotWritable();
        return 0;
    }
    if (m_iSelBlock < 0 || m_iSelBlock >= kOtpEntryCount)
        return 0;
    if (ProgramTable(OtpVdEntryAddress(m_iSelBlock), m_pendingVdEntry))
        return 1;
    // The chosen entry did not program cleanly, so the entry moves further up the table.
    return MP_OTPReduantVDFlag(m_iSelBlock);
}

// Retires the entry that failed, then tries each following entry that is all zero and passes
// MP_OTPBlockValid. Entries that hold data are skipped untouched. m_iSelBlock follows along, so on
// success it names the entry actually written. Returns 0 once it passes the last entry.
int CMpFlow_OTP::MP_OTPReduantVDFlag(int index) {
    LogScope log("CMpFlow_OTP::MP_OTPReduantVDFlag", true, uafw::kLogOtp);
    int k = index;
    bool retire = true;  // entry k failed or cannot be trusted
    for (;;) {
        log.Line("MP_OTPReduantVDFlag index %d\n", k);
        if (retire && k >= 0 && k < kOtpEntryCount)
            RetireBytes(OtpVdEntryAddress(k), kOtpVdEntrySize);
        ++k;
        m_iSelBlock = k;
        if (k > kOtpEntryCount - 1) {
            log.Fail("MP_OTPReduantVDFlag Exceed 15\n");
            return 0;
        }
        // As for the first try: only a known lock stops the entry of a written block.
        if (!MP_OTPWriteEnale() && !m_bLockUnknown)
            return 0;
        // An entry that holds another block is passed over and left as it is.
        const auto entry = ReadVdEntry(k);
        if (!entry || !entry->allZero) {
            retire = false;
            continue;
        }
        retire = true;
        // A blank but invalid entry is retired on the next turn, because retire is already true.
        if (MP_OTPBlockValid(OtpVdEntryAddress(k)) != 1)
            continue;
        if (ProgramTable(OtpVdEntryAddress(k), m_pendingVdEntry))
            return 1;
        log.Line("MP_OTPReduantVDFlag %d Reduant\n", k);
    }
}

// Clean-up after a failed write once bytes may be in the OTP. The block is recorded as retired up
// to m_wCurAddr, and the ECC entries that point into that range are retired.
void CMpFlow_OTP::MP_OTPFailAction(std::uint32_t length) {
    LogScope log("CMpFlow_OTP::MP_OTPFailAction", true, uafw::kLogOtp);
    log.Fail("MP_OTPWrite Fail\n");
    if (!m_byWriteStarted)
        return;
    if (!MP_OTPWriteBlockFail(m_wCurAddr, length))
        log.Fail("MP_OTPWriteBlock Fail\n");
    MP_OTPClearCurECC(m_wCurAddr, length);
}

// Example: start 0x0300, length 0x0200, stop at 0x0380 gives 0x80. A stop at or before the start
// gives 0, and one past the end gives 0x0200.
int CMpFlow_OTP::MP_OTPWriteBlockFail(std::uint16_t currentAddress, std::uint32_t length) {
    LogScope log("CMpFlow_OTP::MP_OTPWriteBlockFail", true, uafw::kLogOtp);
    // The failed block reaches up to where programming stopped, never past its own end.
    std::uint32_t used = length;
    if (currentAddress != 0xFFFF)
        used = currentAddress <= m_wStartAddr
                   ? 0
                   : std::min<std::uint32_t>(currentAddress - m_wStartAddr, length);
    return RecordPendingVdEntry(used, kVdRetired);
}

// Retires the last byte of each in-use ECC entry whose address lies between m_wStartAddr and the
// stop address or block end, at most kOtpFailSlots of them.
void CMpFlow_OTP::MP_OTPClearCurECC(std::uint16_t currentAddress, std::uint32_t length) {
    LogScope log("CMpFlow_OTP::MP_OTPClearCurECC", true, uafw::kLogOtp);
    const std::uint32_t blockEnd = std::uint32_t{m_wStartAddr} + length;
    const std::uint32_t end =
        currentAddress == 0xFFFF ? blockEnd : std::min<std::uint32_t>(currentAddress, blockEnd);
    if (!ReadEccTable())
        return;
    int collected = 0;
    for (int n = 1; n <= kOtpEntryCount && collected < kOtpFailSlots; ++n) {
        const EccView e = EccOf(m_eccTable, n);
        if (e.flag != kEccInUse || e.address < m_wStartAddr || e.address >= end)
            continue;
        ++collected;
        log.Line("Clear ECC %d\n", n);
        RetireBytes(EccNumberAddress(n) + kOtpEccEntrySize - 1, 1);
    }
}

// Reads the VD table afresh and answers 1 when `address` lies inside a recorded block with `flag`.
// It logs whether the address is the block's first byte. It answers 0 when no block holds the
// address or the table cannot be read.
int CMpFlow_OTP::ECCBelongToVD(std::uint16_t address, std::uint8_t flag, const LogScope& log,
                               const char* atStart, const char* inside) {
    std::array<std::uint8_t, kOtpVdEntrySize * kOtpEntryCount> table{};
    if (!OtpRead(kOtpVdTable, table))
        return 0;
    for (int i = 0; i < kOtpEntryCount; ++i) {
        const OtpVdEntry e = OtpVdEntry::Decode(&table[kOtpVdEntrySize * i]);
        // The end is computed in 32 bits, so a block reaching the top of the 16-bit range does not
        // wrap.
        if (e.flag != flag || address < e.start ||
            std::uint32_t{address} >= std::uint32_t{e.start} + e.length)
            continue;
        log.Line("%s", address == e.start ? atStart : inside);
        return 1;
    }
    return 0;
}

int CMpFlow_OTP::MP_OTPECCBelongToVDCode(std::uint16_t address) {
    LogScope log("CMpFlow_OTP::MP_OTPECCBelongToVDCode", true, uafw::kLogOtp);
    return ECCBelongToVD(address, kVdCode, log, "ECC Exist VD Code 1\n", "ECC Exist VD Code 2\n");
}

int CMpFlow_OTP::MP_OTPECCBelongToVDConfig(std::uint16_t address) {
    LogScope log("CMpFlow_OTP::MP_OTPECCBelongToVDConfig", true, uafw::kLogOtp);
    return ECCBelongToVD(address, kVdConfig, log, "ECC Exist VD Config 1\n",
                         "ECC Exist VD Config 2\n");
}

// Goes over the ECC entries that MP_OTPGetTotalErrorNum listed below the new block. Those still in
// use that repair a byte of a recorded block of the current kind get retired. The empty list
// positions, 0, fail the range check.
void CMpFlow_OTP::MP_OTPClearECC() {
    LogScope log("CMpFlow_OTP::MP_OTPClearECC", true, uafw::kLogOtp);
    for (const std::uint8_t n : m_byECCNumList) {
        if (n < 1 || n > kOtpEntryCount || !MP_OTPWriteEnale())
            continue;
        std::array<std::uint8_t, kOtpEccEntrySize> entry{};
        if (!OtpRead(EccNumberAddress(n), entry) || entry[3] != kEccInUse)
            continue;
        const std::uint16_t address = BigEndian16(entry.data());
        const bool belongs = m_byOtpBlockKind == kOtpBlockCode
                                 ? MP_OTPECCBelongToVDCode(address) == 1
                                 : MP_OTPECCBelongToVDConfig(address) == 1;
        if (belongs)
            RetireBytes(EccNumberAddress(n) + kOtpEccEntrySize - 1, 1);
    }
}

// Goes over the entries below `below` and rewrites the flag of those of the current kind; entries
// of the other kind are left as they are.
void CMpFlow_OTP::ClearOlderOfKind(int below) {
    // A code entry gets 0xAA over its 0x55 and a configuration entry 0x55 over its 0xAA: either
    // way the flag becomes 0xFF.
    const std::uint8_t flag = KindFlag();
    const std::uint8_t over = flag == kVdCode ? kVdConfig : kVdCode;
    for (int i = 0; i < below && i < kOtpEntryCount; ++i) {
        const auto entry = ReadVdEntry(i);
        if (!entry || entry->flag != flag || !MP_OTPWriteEnale())
            continue;
        ProgramTable(OtpVdEntryAddress(i) + kOtpVdEntrySize - 1,
                     std::span<const std::uint8_t>(&over, 1));
    }
}

void CMpFlow_OTP::MP_OTPClearPreVDBlock() {
    LogScope log("CMpFlow_OTP::MP_OTPClearPreVDBlock", true, uafw::kLogOtp);
    // Clears everything of the kind below the newly written entry.
    ClearOlderOfKind(m_iSelBlock);
}

void CMpFlow_OTP::MP_OTPClearPrePreVDBlock() {
    LogScope log("CMpFlow_OTP::MP_OTPClearPrePreVDBlock", true, uafw::kLogOtp);
    // Clears only below the previous entry, leaving any entries between it and the new one.
    ClearOlderOfKind(m_iPreSelBlock);
}

// One OTP block update. It writes the block, reads it back with the ECC repairs applied and
// compares it with m_otpBlockReference, then records the VD entry. When a new entry was used, it
// clears older ECC entries and older entries of the kind. Failures once bytes may be written run
// MP_OTPFailAction, but a failed record only retires the block's ECC entries.
int CMpFlow_OTP::OTP_UpdateEx_Cmd2(std::span<std::uint8_t> block, std::uint16_t length) {
    LogScope log("CMpFlow_OTP::OTP_UpdateEx_Cmd2", true, uafw::kLogOtp);
    m_byWriteStarted = 0;
    if (MP_CheckCancel()) {
        PostFailure(kResetDeviceFailCode);
        return 0;
    }
    // The block and its reference copy must hold the whole length: the write and the compare
    // read nothing past them.
    if (length == 0 || length > block.size() || length > m_otpBlockReference.size() ||
        !AllocDumpBuffer(m_ImageRecord, length)) {
        log.Fail("Malloc Data Fail\n");
        PostFailure(kMallocFailCode);
        return 0;
    }
    if (!MP_OTPWrite(length, block)) {
        MP_OTPFailAction(length);
        return 0;
    }
    const auto dump = std::span<std::uint8_t>(m_ImageRecord.m_dump).first(length);
    // A block that cannot be read back, or whose ECC entries cannot all be applied to the
    // read-back, is not known to be programmed as the chip's code will see it.
    if (!OTP_Veriry_Cmd2(m_wStartAddr, dump) || !MP_OTPGetCorrectCodeData(m_wStartAddr, dump)) {
        log.Fail("Read OTP Code Fail\n");
        // A cancel during the read-back is reported as such rather than as a read failure.
        PostFailure(MP_CheckCancel() ? kResetDeviceFailCode : kOtpReadFailCode);
        MP_OTPFailAction(length);
        return 0;
    }
    if (!std::equal(dump.begin(), dump.end(), m_otpBlockReference.begin())) {
        log.Fail("Compare OTP Code Fail\n");
        PostFailure(kCompareFailCode);
        MP_OTPFailAction(length);
        return 0;
    }
    if (!MP_OTPWriteBlock(length)) {
        MP_OTPClearCurECC(m_wCurAddr, length);
        PostFailure(kOtpWriteBlockFailCode);
        log.Fail("MP_OTPWriteBlock Fail\n");
        return 0;
    }
    // When the block went into the same entry as the last one, there is nothing older to clear.
    if (m_iSelBlock != m_iPreSelBlock) {
        MP_OTPClearECC();
        const auto previous = ReadVdEntry(m_iPreSelBlock);
        // A previous entry that is still a live code or configuration entry has everything of the
        // kind below the new entry cleared; otherwise only the entries below the previous one are
        // cleared.
        if (previous && (previous->flag == kVdCode || previous->flag == kVdConfig))
            MP_OTPClearPreVDBlock();
        else
            MP_OTPClearPrePreVDBlock();
    }
    return 1;
}
