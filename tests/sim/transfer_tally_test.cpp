// SPDX-License-Identifier: MIT
// The virtual chip's count of the transfers it received: each short request sequence lands in
// the purposes and request kinds it belongs to, the data phase of an extension-unit command
// counts for that command, and the backend appends one report line per chip at its end.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "tests/sim/SimTestSupport.h"

namespace {

using simtest::Bytes;
using simtest::TempDir;
using simtest::Wire;
using uafw::sim::TransferPurpose;
using uafw::sim::TransferRequest;
using uafw::sim::TransferTally;
using uafw::sim::VirtualChip;

// purposes and requests list only nonzero counts; any kind left out must count zero.
struct TallyCase {
    const char* name;
    const char* chipIni;
    // Sends the sequence and checks what it left in the chip's memories.
    std::function<void(Wire&, VirtualChip&)> send;
    std::map<TransferPurpose, std::uint32_t> purposes;
    std::map<TransferRequest, std::uint32_t> requests;
};

// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const TallyCase& c, std::ostream* os) {
    *os << c.name;
}

// Switches the flash's write protection off: pin registers, then the status register.
void Unprotect(Wire& w) {
    // These three writes count as two RegWrite and one FlashSrWrite in the flash case below.
    ASSERT_EQ(w.VendorOut(0x24, 0, 0xFEC0, {0x01}), 0u);
    ASSERT_EQ(w.VendorOut(0x24, 0, 0xFEC6, {0x01}), 0u);
    ASSERT_EQ(w.VendorOut(0x31, 0, 0, {0x00}), 0u);
}

// Each case counts only what its own sequence sent, since every case starts a fresh chip.
const TallyCase kCases[] = {
    {"StatusBlockChipIdBootModeAndOtherRegisters",
     "",
     [](Wire& w, VirtualChip& chip) {
         // Three 0x25 reads land in three purposes, so the register address in wIndex picks
         // ChipId, BootMode or plain RegRead.
         ASSERT_TRUE(w.VendorIn(0x07, 0, 0, 104));
         EXPECT_EQ(w.VendorIn(0x25, 0, 0xFE21, 2), (Bytes{0x11, 0xD0}));
         ASSERT_TRUE(w.VendorIn(0x25, 0, 0xC2A8, 1));
         ASSERT_TRUE(w.VendorIn(0x25, 0, 0xFEC0, 1));
         ASSERT_EQ(w.VendorOut(0x24, 0, 0x0100, {0x5A}), 0u);
         EXPECT_EQ(chip.BootMode(), 8);  // the default chip runs its built-in image
     },
     {{TransferPurpose::StatusBlock, 1},
      {TransferPurpose::ChipId, 1},
      {TransferPurpose::BootMode, 1},
      {TransferPurpose::RegRead, 1},
      {TransferPurpose::RegWrite, 1}},
     {{TransferRequest::Vendor, 5}}},
    {"FlashCommandsByGroup",
     "[chip]\nnew_flash = erased\n",
     [](Wire& w, VirtualChip& chip) {
         // Unprotect's 3 transfers plus the 6 below give the 9 vendor requests.
         Unprotect(w);
         ASSERT_EQ(w.VendorOut(0x2F, 0, 0x0010, {0x12, 0x34}), 0u);
         EXPECT_EQ(w.VendorIn(0x2E, 0, 0x0010, 2), (Bytes{0x12, 0x34}));
         ASSERT_TRUE(w.VendorIn(0x30, 0, 0, 1));
         ASSERT_TRUE(w.VendorIn(0x2D, 0, 0, 3));
         ASSERT_EQ(w.VendorOut(0x35, 0, 0), 0u);  // block erase at 0
         ASSERT_TRUE(w.VendorIn(0x36, 0, 0, 1));  // erase done?
         EXPECT_EQ(chip.FlashBytes()[0x10], 0xFF);
     },
     {{TransferPurpose::RegWrite, 2},
      {TransferPurpose::FlashSrWrite, 1},
      {TransferPurpose::FlashProgram, 1},
      {TransferPurpose::FlashRead, 1},
      {TransferPurpose::FlashSrRead, 1},
      {TransferPurpose::FlashOther, 1},
      {TransferPurpose::FlashErase, 1},
      {TransferPurpose::FlashPoll, 1}},
     {{TransferRequest::Vendor, 9}}},
    // 64-byte pieces: the size change is a command block and a length query; a 256-byte read
    // is its command block and four data pieces; status read-back and clear are housekeeping.
    {"ExtensionUnitDataPiecesCountForTheirCommand",
     "[chip]\nnew_flash = erased\n",
     [](Wire& w, VirtualChip& chip) {
         // Totals for this case: SetCur 3 (size change, read command, status clear), GetCur 5
         // (four 64-byte pieces of the 256 bytes plus the status read), GetLen 1.
         ASSERT_TRUE(w.ChangeDataSize(64));
         const auto read = w.EuIn(0x02, 0xC2, 0, 256, 0, 256);
         ASSERT_TRUE(read);
         EXPECT_EQ(*read, Bytes(256, 0xFF));
         EXPECT_EQ(w.Status(), 0xFE);
         ASSERT_EQ(w.StatusClear(), 0u);
         EXPECT_EQ(chip.DataControlSize(), 64);
     },
     {{TransferPurpose::EuSize, 2},
      {TransferPurpose::FlashRead, 5},
      {TransferPurpose::EuStatus, 2}},
     {{TransferRequest::SetCur, 3}, {TransferRequest::GetCur, 5}, {TransferRequest::GetLen, 1}}},
    {"EepromTransfersOfBothDirections",
     "[chip]\nmemory = eeprom16\n",
     [](Wire& w, VirtualChip& chip) {
         // 8 bytes written from 0x40 end at 0x47, which holds the last byte, 8.
         ASSERT_EQ(w.VendorOut(0x38, 0, 0x0040, {1, 2, 3, 4, 5, 6, 7, 8}), 0u);
         EXPECT_EQ(w.VendorIn(0x37, 0, 0x0040, 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
         EXPECT_EQ(chip.EepromBytes()[0x47], 8);
     },
     {{TransferPurpose::EepromWrite, 1}, {TransferPurpose::EepromRead, 1}},
     {{TransferRequest::Vendor, 2}}},
    {"OtpProgrammingAndReadsOnTheExtensionUnit",
     "[chip]\nmemory = otp\n",
     [](Wire& w, VirtualChip& chip) {
         const Bytes data{0x60, 0xA5, 1, 2, 3, 4, 5, 6};
         // With 8-byte data each extension-unit transfer is a SetCur command plus one data
         // transfer: the write gives 2 OtpWrite and each read gives 2 OtpRead, the blank check
         // included, so 4.
         ASSERT_EQ(w.EuOut(0x02, 0x97, 0x0100, 8, 0, data), 0u);
         EXPECT_EQ(w.EuIn(0x02, 0xD7, 0x0100, 8, 0, 8), data);
         ASSERT_TRUE(w.EuIn(0x02, 0xD8, 0x0100, 8, 0, 8));  // blank check
         const Bytes otp = chip.OtpBytes();
         EXPECT_EQ(Bytes(otp.begin() + 0x100, otp.begin() + 0x108), data);
     },
     {{TransferPurpose::OtpWrite, 2}, {TransferPurpose::OtpRead, 4}},
     {{TransferRequest::SetCur, 4}, {TransferRequest::GetCur, 2}}},
    {"DescriptorsUnknownRequestsAndAReset",
     "",
     [](Wire& w, VirtualChip& chip) {
         // Refused transfers still count: the unknown 0x7F and the interface-recipient request
         // both have purpose Other, but by request kind 0x7F counts as Vendor and 0x41 as Other.
         Bytes device(18);
         ASSERT_TRUE(w.Xfer(0x80, 0x06, 0x0100, 0, device.data(), 18).ok());
         EXPECT_EQ(device[1], 1);
         EXPECT_FALSE(w.VendorIn(0x7F, 0, 0, 1));  // no such vendor request
         std::uint8_t b = 0;
         EXPECT_FALSE(w.Xfer(0x41, 0x06, 0, 0, &b, 1).ok());  // vendor request to an interface
         ASSERT_EQ(w.VendorOut(0x20, 0, 0), 0u);              // into the ROM loader
         EXPECT_FALSE(chip.Attached());
     },
     {{TransferPurpose::Standard, 1}, {TransferPurpose::Other, 2}, {TransferPurpose::Reset, 1}},
     {{TransferRequest::Standard, 1}, {TransferRequest::Vendor, 2}, {TransferRequest::Other, 1}}},
};

class Tally : public simtest::SimFixture, public ::testing::WithParamInterface<TallyCase> {};

TEST_P(Tally, EachTransferLandsInItsPurposeAndRequestKind) {
    Start(GetParam().chipIni);
    GetParam().send(W(), Chip());
    // Taken after the sequence so it holds everything the chip received.
    const TransferTally tally = Chip().Tally();
    std::uint32_t expectedTotal = 0;
    // Every purpose up to the Count sentinel is checked, so a stray count in an unlisted purpose
    // fails too.
    for (std::size_t i = 0; i < static_cast<std::size_t>(TransferPurpose::Count); ++i) {
        const auto purpose = static_cast<TransferPurpose>(i);
        const auto it = GetParam().purposes.find(purpose);
        const std::uint32_t expected = it == GetParam().purposes.end() ? 0 : it->second;
        EXPECT_EQ(tally.Of(purpose), expected) << TransferTally::Name(purpose);
        expectedTotal += expected;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(TransferRequest::Count); ++i) {
        const auto request = static_cast<TransferRequest>(i);
        const auto it = GetParam().requests.find(request);
        EXPECT_EQ(tally.Of(request), it == GetParam().requests.end() ? 0 : it->second)
            << TransferTally::Name(request);
    }
    // Each transfer lands in exactly one purpose, so the purpose counts sum to the total, which
    // TransferCount must match.
    EXPECT_EQ(tally.Total(), expectedTotal);
    EXPECT_EQ(Chip().TransferCount(), expectedTotal);
}

// The case name becomes the test name, so names must be unique and valid as test names.
INSTANTIATE_TEST_SUITE_P(Sequences, Tally, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// key=value pairs of one report line, in their order.
std::vector<std::pair<std::string, std::string>> Pairs(const std::string& line) {
    // Splits on whitespace and at the first '='; a word without '=' gets an empty value, so
    // "port=3" gives ("port", "3").
    std::vector<std::pair<std::string, std::string>> pairs;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        const std::size_t eq = word.find('=');
        pairs.emplace_back(word.substr(0, eq),
                           eq == std::string::npos ? std::string() : word.substr(eq + 1));
    }
    return pairs;
}

std::vector<std::string> Lines(const std::string& text) {
    // getline drops each newline, and a trailing newline adds no empty line.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Restores UAFW_SIM_TALLY as it was when the test began.
class ScopedTallyFile {
public:
    // Saves any previous value, then points UAFW_SIM_TALLY at path, overwriting it.
    explicit ScopedTallyFile(const std::string& path) {
        if (const char* old = std::getenv("UAFW_SIM_TALLY"))
            m_old = old;
        ::setenv("UAFW_SIM_TALLY", path.c_str(), 1);
    }
    // An empty m_old means the variable was unset at the start, so it is removed again.
    ~ScopedTallyFile() {
        if (m_old)
            ::setenv("UAFW_SIM_TALLY", m_old->c_str(), 1);
        else
            ::unsetenv("UAFW_SIM_TALLY");
    }

private:
    std::optional<std::string> m_old;
};

TEST(TallyReport, BackendAppendsOneLinePerChipWhenItEnds) {
    uafw::FakeClock clock{1000};
    uafw::ScopedClock useClock{clock};
    TempDir first;
    TempDir second;
    second.Write("chip.ini", "[chip]\nport = 3\nnew_flash = erased\n");
    TempDir out;
    out.Write("tally.txt", "earlier run\n");
    {
        // The report is written when the backend ends, so the variable must be set before it is
        // built and the reading happens after this block.
        ScopedTallyFile tallyFile(out.File("tally.txt"));
        std::string error;
        auto backend =
            uafw::sim::SimBackend::FromStateDirs(first.Path() + ":" + second.Path(), error);
        ASSERT_TRUE(backend) << error;
        const auto list = backend->Enumerate();
        ASSERT_EQ(list.size(), 2u);
        std::uint32_t openError = 0;
        Wire w(*backend, backend->Open(list[1].nodeId, openError));
        ASSERT_EQ(openError, 0u);
        ASSERT_TRUE(w.VendorIn(0x07, 0, 0, 104));
        ASSERT_TRUE(w.VendorIn(0x2E, 0, 0, 4096));
        // wValue 0x0100 moves the read to 0x10000; with the 0x2E read above, the chip on port 3
        // gets 3 vendor reads in all.
        ASSERT_TRUE(w.VendorIn(0x2E, 0x0100, 0, 16));  // at 0x10000
    }

    const Bytes text = out.ReadBytes("tally.txt");
    const auto lines = Lines(std::string(text.begin(), text.end()));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "earlier run");
    std::map<std::string, std::map<std::string, std::string>> byPort;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto pairs = Pairs(lines[i]);
        // Each line starts with port and total, then one key per purpose and per request kind.
        ASSERT_GE(pairs.size(), 2u);
        EXPECT_EQ(pairs[0].first, "port");
        EXPECT_EQ(pairs[1].first, "total");
        // Both families of counts add up to the total.
        std::uint64_t purposes = 0;
        std::uint64_t requests = 0;
        for (std::size_t k = 2; k < pairs.size(); ++k) {
            const std::uint64_t n = std::stoull(pairs[k].second);
            (pairs[k].first.rfind("req_", 0) == 0 ? requests : purposes) += n;
        }
        EXPECT_EQ(purposes, std::stoull(pairs[1].second)) << lines[i];
        EXPECT_EQ(requests, std::stoull(pairs[1].second)) << lines[i];
        // Every purpose and request kind appears even when zero.
        EXPECT_EQ(pairs.size(), 2 + static_cast<std::size_t>(TransferPurpose::Count) +
                                    static_cast<std::size_t>(TransferRequest::Count));
        byPort[pairs[0].second] = {pairs.begin(), pairs.end()};
    }
    // byPort[] would insert a missing port, so both ports are checked with count before indexing.
    ASSERT_EQ(byPort.count("1"), 1u);
    ASSERT_EQ(byPort.count("3"), 1u);
    // The chip on port 1 received nothing but still gets a line.
    EXPECT_EQ(byPort["1"]["total"], "0");
    EXPECT_EQ(byPort["3"]["total"], "3");
    EXPECT_EQ(byPort["3"]["status_block"], "1");
    EXPECT_EQ(byPort["3"]["flash_read"], "2");
    EXPECT_EQ(byPort["3"]["req_vendor"], "3");
}

}  // namespace
