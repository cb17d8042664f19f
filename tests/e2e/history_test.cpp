// SPDX-License-Identifier: MIT
// The history of the chip runs as a user meets it: the shipped program writes one record per
// chip into the SQLite history (a single run, -all on four chips, -watch), leaves an unfinished
// record when it is killed, refuses before touching the chip when a required history cannot be
// written, takes serial numbers from a range never twice, and answers -history and -yield.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <set>
#include <thread>

#include "app/history/ImageDigest.h"
#include "app/history/SqliteHistoryStore.h"
#include "e2e/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using uafw_e2e::ReadBytes;
using uafw_e2e::RunResult;
using uafw_e2e::TestImage;
using uafw_e2e::WriteBytes;

constexpr int kChips = 4;

class History : public uafw_e2e::ToolRun {
protected:
    // SetUp runs the base SetUp first and only then makes the chip directories and writes the
    // image under m_dir. The history is only a path here: nothing creates the file before the
    // program's first run.
    void SetUp() override {
        ToolRun::SetUp();
        // Each of the four chips gets port = i and serial SNi in its chip.ini, which is why the
        // tests expect port "1-i" and a read serial of "SNi".
        for (int i = 1; i <= kChips; ++i)
            UseChip(i, "");
        m_image = TestImage('H');
        WriteBytes(m_dir / "work" / "fw.bin", m_image);
        m_history = m_dir / "history.db";
    }
    // Kills and reaps a background program left by Start, so that a test stopped by a failed
    // assertion leaves no process writing into the history. Tests that reap the process themselves
    // set m_pid to -1 first, so it is not killed twice.
    void TearDown() override {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ToolRun::TearDown();
    }
    fs::path ChipDir(int i) const { return m_dir / ("chip" + std::to_string(i)); }
    // Rewrites chip.ini whole, so a second call replaces the earlier extra lines. The watch test
    // relies on this to flip attached from 0 to 1 while the program runs.
    void UseChip(int i, const std::string& extra) {
        fs::create_directories(ChipDir(i));
        WriteBytes(ChipDir(i) / "chip.ini", "[chip]\ntype = KSC7050\nport = " + std::to_string(i) +
                                                "\nserial = SN" + std::to_string(i) +
                                                "\nreenum_ms = 20\n" + extra);
    }
    // Joins the first `chips` chip directories with ':', e.g. Sim(2) gives ".../chip1:.../chip2".
    // Chips past that count are left out of UAFW_SIM entirely.
    std::string Sim(int chips) const {
        std::string dirs;
        for (int i = 1; i <= chips; ++i)
            dirs += (i > 1 ? ":" : "") + ChipDir(i).string();
        return dirs;
    }
    // The program with the history in m_history (named, so required) and `chips` chips.
    RunResult Tool(const std::vector<std::string>& args, int chips = 1,
                   std::map<std::string, std::string> env = {}) {
        // std::map::emplace keeps a key that is already present, so a UAFW_SIM, UAFW_HISTORY or
        // UAFW_STATION passed by the caller wins over these defaults.
        env.emplace("UAFW_SIM", Sim(chips));
        env.emplace("UAFW_HISTORY", m_history.string());
        env.emplace("UAFW_STATION", "line-3");
        return RunWith(args, env);
    }
    // Opens the store anew on each call, so every call sees what the program has committed by
    // then. WaitFor polls through it while a background run is still going.
    std::vector<HistoryRecord> Records(const HistoryFilter& filter = {}) const {
        std::string error;
        auto store = CSqliteHistoryStore::Open(m_history.string(), error);
        // A failed open is recorded without stopping the test, and an empty vector is returned, so
        // the caller's size assertion fails instead of crashing.
        EXPECT_TRUE(store) << error;
        std::vector<HistoryRecord> records;
        if (store) {
            EXPECT_TRUE(store->Records(filter, records, error)) << error;
        }
        return records;
    }
    std::vector<HistoryRecord> WithVerdict(const std::string& verdict) const {
        HistoryFilter filter;
        filter.verdict = verdict;
        return Records(filter);
    }
    std::vector<HistoryRecord> OnPort(const std::string& port) const {
        HistoryFilter filter;
        filter.port = port;
        return Records(filter);
    }
    std::string Flash(int i) const { return ReadBytes(ChipDir(i) / "spi.bin"); }
    // Only the first m_image.size() bytes of the flash are compared; the rest of spi.bin is not
    // looked at.
    bool HoldsImage(int i) const { return Flash(i).substr(0, m_image.size()) == m_image; }

    // Starts the program in the background with the history and `chips` chips.
    void Start(const std::vector<std::string>& args, int chips) {
        const std::string sim = Sim(chips);
        m_pid = ::fork();
        // Child side of the fork. It moves into work so that fw.bin resolves as a relative path,
        // and sends its output to bg.out and bg.err. If any of these steps fails it exits with
        // 126; if execv fails it exits with 127.
        if (m_pid == 0) {
            if (::chdir((m_dir / "work").c_str()) != 0 ||
                std::freopen((m_dir / "bg.out").c_str(), "w", stdout) == nullptr ||
                std::freopen((m_dir / "bg.err").c_str(), "w", stderr) == nullptr)
                ::_exit(126);
            // execv takes non-const char pointers, so the arguments are copied into strings whose
            // data() can be written. argv starts with the program path and ends with the nullptr
            // that execv requires.
            std::vector<std::string> copy = args;
            std::string program = m_tool.string();
            std::vector<char*> argv{program.data()};
            for (std::string& a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::unsetenv("UAFW_LOG");
            ::setenv("UAFW_SIM", sim.c_str(), 1);
            ::setenv("UAFW_HISTORY", m_history.c_str(), 1);
            ::setenv("UAFW_STATION", "line-3", 1);
            ::setenv("XDG_STATE_HOME", (m_dir / "state").c_str(), 1);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    // Waits (generously) until `done` holds.
    template <typename Pred>
    bool WaitFor(Pred done) {
        // Polls every 20 ms for up to 60 s. It returns false on timeout, so ASSERT_TRUE fails the
        // test instead of hanging it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The 'H' test image written to work/fw.bin; HoldsImage compares the flash against it.
    std::string m_image;
    // Passed as UAFW_HISTORY and read by Records. A test may point it elsewhere before reading, as
    // the default-path test does.
    fs::path m_history;
    // -1 means no background program is running for TearDown to kill.
    pid_t m_pid = -1;
};

TEST_F(History, SingleRunLeavesOneFinishedRecordWithTheChipAndTheImage) {
    const RunResult run = Tool({"-f", "-write", "fw.bin"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_TRUE(HoldsImage(1));
    const std::vector<HistoryRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    const HistoryRecord& r = records[0];
    // A 36-character id with '4' at index 14 is the text form of a version-4 UUID.
    EXPECT_EQ(r.id.size(), 36u);
    EXPECT_EQ(r.id[14], '4');
    EXPECT_EQ(r.verdict, "pass");
    EXPECT_EQ(r.station, "line-3");
    EXPECT_FALSE(r.host.empty());
    EXPECT_EQ(r.port, "1-1");
    EXPECT_EQ(r.vid, 0x1209);
    EXPECT_EQ(r.pid, 0x7050);
    EXPECT_EQ(r.manufacturer, "Tavenic");
    EXPECT_EQ(r.serialRead, "SN1");
    EXPECT_EQ(r.action, "write");
    EXPECT_EQ(r.memory, "flash");
    EXPECT_FALSE(r.chipType.empty());
    EXPECT_EQ(r.imagePath, (m_dir / "work" / "fw.bin").string());
    // FileSha256 hashes the same file on disk, so the record must carry the digest of the image as
    // written; 64 characters are a SHA-256 digest in hex.
    EXPECT_EQ(r.imageSha256, FileSha256((m_dir / "work" / "fw.bin").string()));
    EXPECT_EQ(r.imageSha256.size(), 64u);
    EXPECT_FALSE(r.imageVersion.empty());
    EXPECT_TRUE(r.virtualChip);
    EXPECT_FALSE(r.programVersion.empty());
    // 24 characters ending in Z fit an ISO 8601 UTC time with milliseconds, e.g.
    // 2000-01-01T00:00:00.000Z. Fixed-width times like this compare in time order as plain
    // strings, which the EXPECT_GE relies on.
    EXPECT_EQ(r.startUtc.size(), 24u);
    EXPECT_EQ(r.startUtc.back(), 'Z');
    EXPECT_GE(r.endUtc, r.startUtc);
    EXPECT_GT(r.durationMs, 0);
}

TEST_F(History, FailedRunRecordsItsResultIdAndText) {
    // An image no chip accepts: the write fails with the parse failure.
    WriteBytes(m_dir / "work" / "bad.bin", std::string(0x20000, '\x11'));
    const RunResult run = Tool({"-f", "-write", "bad.bin"});
    ASSERT_EQ(run.status, 1) << run.out << run.err;
    const std::vector<HistoryRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].verdict, "fail");
    // A failed run must carry a nonzero result id as well as text.
    EXPECT_NE(records[0].resultId, 0);
    EXPECT_FALSE(records[0].resultText.empty());
    EXPECT_EQ(records[0].port, "1-1");
}

TEST_F(History, AllOnFourChipsLeavesOneRecordPerChip) {
    // Passing kChips makes all four chip directories visible to -all.
    const RunResult run = Tool({"-f", "-write", "fw.bin", "-all"}, kChips);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::vector<HistoryRecord> records = Records();
    ASSERT_EQ(records.size(), 4u);
    std::set<std::string> ports;
    std::set<std::string> ids;
    for (const HistoryRecord& r : records) {
        EXPECT_EQ(r.verdict, "pass") << r.port;
        // substr(2) strips "1-", so the record for port 1-3 must hold SN3. Each record pairs a
        // port with the serial read from the chip on it.
        EXPECT_EQ(r.serialRead, "SN" + r.port.substr(2));
        ports.insert(r.port);
        ids.insert(r.id);
    }
    EXPECT_EQ(ports, (std::set<std::string>{"1-1", "1-2", "1-3", "1-4"}));
    EXPECT_EQ(ids.size(), 4u);
}

TEST_F(History, WatchRecordsEachChipPluggedIn) {
    // Chip 2 starts unplugged. The first pass comes from chip 1; chip 2 is then plugged in by
    // rewriting its chip.ini, and the second pass must follow. SIGINT ends the watch, which must
    // exit with 0.
    UseChip(2, "attached = 0\n");
    Start({"-f", "-write", "fw.bin", "-watch"}, 2);
    ASSERT_TRUE(WaitFor([&] { return WithVerdict("pass").size() == 1; }));
    UseChip(2, "attached = 1\n");
    ASSERT_TRUE(WaitFor([&] { return WithVerdict("pass").size() == 2; }));
    ::kill(m_pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(m_pid, &status, 0), m_pid);
    // The process is already reaped here, so TearDown must not kill it again.
    m_pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadBytes(m_dir / "bg.err");
    const std::vector<HistoryRecord> records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].port, "1-1");
    EXPECT_EQ(records[1].port, "1-2");
}

TEST_F(History, RunKilledMidWriteLeavesAnUnfinishedRecord) {
    // The erase takes a minute: the run is killed while it waits for the chip.
    UseChip(1, "erase_ms = 60000\n");
    Start({"-f", "-write", "fw.bin"}, 1);
    // Once the chip is known the record names it; the run is then inside the write.
    ASSERT_TRUE(WaitFor([&] {
        const auto records = Records();
        // A record that names the vid shows the chip has been identified, while the 60 s erase is
        // still far from done.
        return records.size() == 1 && records[0].vid == 0x1209;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    const std::vector<HistoryRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].verdict, "unfinished");
    // The killed run never writes an end time, so endUtc stays empty.
    EXPECT_EQ(records[0].endUtc, "");
    EXPECT_EQ(records[0].port, "1-1");
    EXPECT_EQ(records[0].serialRead, "SN1");
    const RunResult list = Tool({"-history", "--verdict", "unfinished"});
    EXPECT_EQ(list.status, 0) << list.err;
    // The listing prints the verdict in upper case.
    EXPECT_NE(list.out.find("UNFINISHED"), std::string::npos) << list.out;
}

TEST_F(History, ReadOnlyRequiredHistoryRefusesBeforeTheChipIsTouched) {
    // The first run creates the history and leaves one record. The file is then made read-only
    // before a second, different image is tried.
    ASSERT_EQ(Tool({"-f", "-write", "fw.bin"}).status, 0);
    const std::string before = Flash(1);
    ::chmod(m_history.c_str(), 0444);
    WriteBytes(m_dir / "work" / "other.bin", TestImage('O'));
    const RunResult run = Tool({"-f", "-write", "other.bin"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("read-only"), std::string::npos) << run.err;
    // No "Begin to Write" in the output, together with the unchanged flash, shows the refusal came
    // before the chip was touched.
    EXPECT_EQ(run.out.find("Begin to Write"), std::string::npos) << run.out;
    EXPECT_TRUE(Flash(1) == before);
    EXPECT_EQ(ReadBytes(ResultTxt()), "fail");
    ::chmod(m_history.c_str(), 0644);
    // Still one record: the refused run added none.
    EXPECT_EQ(Records().size(), 1u);
}

TEST_F(History, UnwritableDefaultHistoryIsAWarningOnly) {
    // The default history (not named, "RequireHistory" not set) cannot be written.
    const fs::path state = m_dir / "state" / "uafwtool";
    fs::create_directories(state);
    WriteBytes(state / "history.db", "");
    ::chmod((state / "history.db").c_str(), 0444);
    // Runs without UAFW_HISTORY, so the program falls back to the default history, which is made
    // read-only above.
    const RunResult run = RunWith({"-f", "-write", "fw.bin"}, {{"UAFW_SIM", Sim(1)}});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("the history cannot be written"), std::string::npos) << run.err;
    EXPECT_TRUE(HoldsImage(1));
}

TEST_F(History, DefaultHistoryLiesUnderXdgStateHome) {
    const RunResult run = RunWith({"-f", "-write", "fw.bin"}, {{"UAFW_SIM", Sim(1)}});
    ASSERT_EQ(run.status, 0) << run.err;
    // The test expects the default file at state/uafwtool/history.db; m_history is repointed so
    // Records reads that file.
    m_history = m_dir / "state" / "uafwtool" / "history.db";
    ASSERT_TRUE(fs::exists(m_history));
    EXPECT_EQ(Records().size(), 1u);
}

class SerialHistory : public History {
protected:
    // The build with "SaveSN": the serial number is patched into the image.
    RunResult SerialTool(const std::vector<std::string>& args, int chips = 1) {
        // Switches back to the normal build after the run, so later Tool calls in the same test,
        // such as -history, use it.
        UseProgram(UAFWTOOL_SN_PATH);
        RunResult r = Tool(args, chips);
        UseProgram(UAFWTOOL_PATH);
        return r;
    }
    // The written serial number is looked for only in the 0x1000 bytes at 0xF000 of the chip's
    // flash.
    std::string ConfigArea(int i) const { return Flash(i).substr(0xF000, 0x1000); }
};

// The range LN-0007 to LN-0010 holds four numbers. fw takes 0007, bad takes 0008 and fails, fw
// takes 0009, and fw takes 0010. The fifth run finds the range used up and leaves a fail record
// with an empty serial, keeping the four-digit padding of the bounds throughout.
TEST_F(SerialHistory, RangeHandsOutEachNumberOnceAndKeepsFailedOnes) {
    const std::vector<std::string> range = {"-sn-range", "LN-", "0007", "0010"};
    auto write = [&](const std::string& image) {
        std::vector<std::string> args{"-f", "-write", image};
        args.insert(args.end(), range.begin(), range.end());
        return SerialTool(args);
    };
    const RunResult first = write("fw.bin");
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_NE(ConfigArea(1).find("LN-0007"), std::string::npos);
    // A failed write keeps its number: it is never given to another chip.
    WriteBytes(m_dir / "work" / "bad.bin", std::string(0x20000, '\x11'));
    EXPECT_EQ(write("bad.bin").status, 1);
    const RunResult third = write("fw.bin");
    ASSERT_EQ(third.status, 0) << third.err;
    EXPECT_NE(ConfigArea(1).find("LN-0009"), std::string::npos);
    EXPECT_EQ(write("fw.bin").status, 0);
    // The range is used up: the run fails before the chip is touched.
    const std::string before = Flash(1);
    const RunResult none = write("fw.bin");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("used up"), std::string::npos) << none.err;
    EXPECT_TRUE(Flash(1) == before);

    std::vector<std::string> serials;
    std::vector<std::string> verdicts;
    for (const HistoryRecord& r : Records()) {
        serials.push_back(r.serialWritten);
        verdicts.push_back(r.verdict);
    }
    EXPECT_EQ(serials, (std::vector<std::string>{"LN-0007", "LN-0008", "LN-0009", "LN-0010", ""}));
    EXPECT_EQ(verdicts, (std::vector<std::string>{"pass", "fail", "pass", "pass", "fail"}));
    const RunResult bySerial = Tool({"-history", "--serial", "LN-0008", "-csv"});
    EXPECT_EQ(bySerial.status, 0);
    // CSV output must begin with its header, found at position 0.
    EXPECT_EQ(bySerial.out.rfind("id,start_utc,", 0), 0u) << bySerial.out;
    EXPECT_NE(bySerial.out.find(",LN-0008,"), std::string::npos) << bySerial.out;
    EXPECT_NE(bySerial.out.find(",fail,"), std::string::npos) << bySerial.out;
}

TEST_F(SerialHistory, FourChipsAtOnceGetFourDifferentNumbers) {
    const RunResult run =
        SerialTool({"-f", "-write", "fw.bin", "-all", "-sn-range", "Q", "1", "100"}, kChips);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::set<std::string> serials;
    for (const HistoryRecord& r : Records())
        serials.insert(r.serialWritten);
    EXPECT_EQ(serials, (std::set<std::string>{"Q1", "Q2", "Q3", "Q4"}));
    for (int i = 1; i <= kChips; ++i) {
        // at(0) throws if a port has no record. Each chip's configuration area must hold the
        // number that its own record names.
        const HistoryRecord r = OnPort("1-" + std::to_string(i)).at(0);
        EXPECT_NE(ConfigArea(i).find(r.serialWritten), std::string::npos) << i;
    }
}

TEST_F(History, QuestionsFilterAndCountTheRuns) {
    ASSERT_EQ(Tool({"-f", "-write", "fw.bin"}).status, 0);
    ASSERT_EQ(Tool({"-f", "-write", "fw.bin"}).status, 0);
    WriteBytes(m_dir / "work" / "bad.bin", std::string(0x20000, '\x11'));
    // Two passes and one failure, all on port 1-1, give the fixed counts the queries below check.
    ASSERT_EQ(Tool({"-f", "-write", "bad.bin"}).status, 1);
    const HistoryRecord failed = WithVerdict("fail").at(0);

    const RunResult fails = Tool({"-history", "--verdict", "fail", "-json"});
    EXPECT_EQ(fails.status, 0) << fails.err;
    // JSON output holds one line per record, so the single failed run gives one newline.
    EXPECT_EQ(std::count(fails.out.begin(), fails.out.end(), '\n'), 1) << fails.out;
    EXPECT_NE(fails.out.find("\"verdict\":\"fail\""), std::string::npos);
    EXPECT_NE(fails.out.find("\"virtual_chip\":true"), std::string::npos);

    const RunResult all = Tool({"-history", "--since", "today", "--port", "1-1"});
    // Exactly three newlines for the three runs on 1-1 since today.
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 3) << all.out;
    // A --since date in the future matches no run and prints nothing.
    EXPECT_EQ(Tool({"-history", "--since", "2099-01-01"}).out, "");

    const RunResult yield = Tool({"-yield", "--by", "station"});
    EXPECT_EQ(yield.status, 0) << yield.err;
    // Three runs, two passed: 66.7 %; the failure's id among the top ones.
    EXPECT_NE(yield.out.find("line-3"), std::string::npos) << yield.out;
    EXPECT_NE(yield.out.find("      3       2       1          0     66.7%"), std::string::npos)
        << yield.out;
    // The failure's result id is listed with its count, x1.
    EXPECT_NE(yield.out.find(std::to_string(failed.resultId) + " x1"), std::string::npos)
        << yield.out;

    const RunResult refused = Tool({"-yield", "--by", "colour"});
    // An unknown --by value is refused with status 2 and a message naming what --by takes.
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--by takes"), std::string::npos) << refused.err;
}

}  // namespace
