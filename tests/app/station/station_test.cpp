// SPDX-License-Identifier: MIT
// The pieces of the programming station that carry logic: the command-line forms of -port, -all,
// -watch and -json, the JSON text, the arrival bookkeeping of a watch, the worker's command line
// and the supervisor's reading of the worker reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli/ParseArg.h"
#include "app/station/Station.h"
#include "app/station/StationArrivals.h"
#include "app/JsonLine.h"
#include "app/station/StationReport.h"
#include "app/station/StationVerdict.h"
#include "tests/app/app_test_support.h"

namespace {

using Mode = CParseArg::StationMode;

struct StationForm {
    std::vector<std::string> args;  // after the program name
    char action;
    const char* file;
    const char* port;
    Mode mode;
    bool json;
};

class StationForms : public ::testing::TestWithParam<StationForm> {};

TEST_P(StationForms, AreTaken) {
    const StationForm& c = GetParam();
    apptest::TempDir dir;
    apptest::ScopedSettings settings("[Vorlo Config]\r\nSaveSN=1\r\n");
    CParseArg parser;
    parser.SetProgramDirectory(dir.Path().string());
    std::vector<std::string> argv{"uafwtool"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(parser.Parse_Arg_Normal(argv), 1);
    EXPECT_EQ(parser.ActionCode(), c.action);
    EXPECT_EQ(parser.FileArgument(), c.file);
    EXPECT_EQ(parser.PortPath(), c.port);
    EXPECT_EQ(parser.Station(), c.mode);
    EXPECT_EQ(parser.JsonLines(), c.json);
}

INSTANTIATE_TEST_SUITE_P(
    Station, StationForms,
    ::testing::Values(
        StationForm{{"-f", "-write", "fw.bin", "-port", "1-2.3"},
                    'W',
                    "fw.bin",
                    "1-2.3",
                    Mode::kNone,
                    false},
        StationForm{{"-f", "-version", "-port", "2-4"}, 'D', "", "2-4", Mode::kNone, false},
        StationForm{
            {"-f", "-dumpspi", "o.bin", "-port", "1-1"}, 'Z', "o.bin", "1-1", Mode::kNone, false},
        StationForm{{"-f", "-write", "-port", "1-2"}, 'W', "", "1-2", Mode::kNone, false},
        StationForm{
            {"-f", "fw.rfw", "-port", "1-255.1.2"}, 'W', "fw.rfw", "1-255.1.2", Mode::kNone, false},
        StationForm{{"-f", "-write", "fw.bin", "-port", "1-2", "-sn", "A1"},
                    'W',
                    "fw.bin",
                    "1-2",
                    Mode::kNone,
                    false},
        StationForm{{"-f", "-write", "fw.bin", "-all"}, 'W', "fw.bin", "", Mode::kAll, false},
        StationForm{{"-f", "-erase", "-port", "01-002.3"}, 'E', "", "1-2.3", Mode::kNone, false},
        StationForm{{"-f", "-write", "-all"}, 'W', "", "", Mode::kAll, false},
        StationForm{
            {"-F", "-VERIFY", "fw.bin", "-ALL", "-JSON"}, 'V', "fw.bin", "", Mode::kAll, true},
        StationForm{{"-f", "-erase", "-watch", "-json"}, 'E', "", "", Mode::kWatch, true},
        StationForm{{"-f", "-write", "fw.bin", "-json", "-watch", "-sn", "7"},
                    'W',
                    "fw.bin",
                    "",
                    Mode::kWatch,
                    true}),
    [](const auto& info) { return "Form" + std::to_string(info.index); });

class StationRefusals : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(StationRefusals, AreRefusedBeforeAnyDevice) {
    apptest::TempDir dir;
    CParseArg parser;
    parser.SetProgramDirectory(dir.Path().string());
    std::vector<std::string> argv{"uafwtool"};
    argv.insert(argv.end(), GetParam().begin(), GetParam().end());
    EXPECT_EQ(parser.Parse_Arg_Normal(argv), 0);
    EXPECT_EQ(parser.ExitStatus(), CParseArg::kExitRefused);
    EXPECT_EQ(parser.ActionCode(), CParseArg::kActionNone);
    EXPECT_EQ(apptest::ReadBytes(dir.Path() / "Result.txt"), "fail");
}

INSTANTIATE_TEST_SUITE_P(
    Station, StationRefusals,
    ::testing::Values(std::vector<std::string>{"-f", "-write", "fw.bin", "-port"},
                      std::vector<std::string>{"-f", "-write", "fw.bin", "-port", "2"},
                      std::vector<std::string>{"-f", "-write", "fw.bin", "-port", "1-0"},
                      std::vector<std::string>{"-f", "-write", "fw.bin", "-port", "1-2."},
                      std::vector<std::string>{"-f", "-write", "fw.bin", "-port", "1-256"},
                      std::vector<std::string>{"-f", "-write", "fw.bin", "-port", "-all"},
                      std::vector<std::string>{"-f", "-version", "-port", "1-1.2.3.4.5.6.7.8"},
                      std::vector<std::string>{"-f", "-write", "fw.bin", "-port", "1-2", "-port",
                                               "1-3"},
                      std::vector<std::string>{"-f", "-write", "fw.bin", "-port", "1-2", "-d", "0"},
                      std::vector<std::string>{"-f", "-version", "-all"},
                      std::vector<std::string>{"-f", "-dumpspi", "o.bin", "-watch"},
                      std::vector<std::string>{"-f", "-detect", "fw.bin", "-all"},
                      std::vector<std::string>{"-f", "-write", "fw.bin", "-all", "-watch"},
                      std::vector<std::string>{"-f", "-write", "fw.bin", "-all", "-port", "1-2"},
                      std::vector<std::string>{"-f", "-write", "fw.bin", "-all", "-d", "1"},
                      std::vector<std::string>{"-f", "-write", "fw.bin", "-json"},
                      std::vector<std::string>{"-f", "-write", "fw.bin", "-all", "-json", "-json"}),
    [](const auto& info) { return "Form" + std::to_string(info.index); });

TEST(StationJson, EscapesWhatJsonCannotHoldAndKeepsUtf8) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    const std::vector<Case> cases = {
        {"plain 1-2.3", "plain 1-2.3"},
        {"say \"hi\" \\ there", "say \\\"hi\\\" \\\\ there"},
        {"a\nb\rc\td\be\ff", "a\\nb\\rc\\td\\be\\ff"},
        {std::string("\x01\x1f\x7f", 3), "\\u0001\\u001f\\u007f"},
        {std::string("nul\0end", 7), "nul\\u0000end"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5"},
        {"bad \xff byte", "bad \\ufffd byte"},
        {"cut \xe2\x82", "cut \\ufffd\\ufffd"},
        {"overlong \xc0\xaf", "overlong \\ufffd\\ufffd"},
        {"surrogate \xed\xa0\x80", "surrogate \\ufffd\\ufffd\\ufffd"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JsonEscape(c.text), c.escaped) << c.text;
}

TEST(StationJson, VerdictLineCarriesEveryMemberEscaped) {
    StationChipVerdict v;
    v.port = "1-2";
    v.vid = 0x1209;
    v.pid = 0x7050;
    v.manufacturer = "Tav\"enic";
    v.serial = "S\\1";
    v.action = "write";
    v.imageFile = "/a b/fw.bin";
    v.imageVersion = "1.060.7050-7050.0001";
    v.pass = false;
    v.resultId = 41530;
    v.resultText = "Load File Data Fail!";
    v.start = std::chrono::system_clock::from_time_t(0);
    v.end = v.start + std::chrono::milliseconds(1500);
    v.durationMs = 1500;
    const std::string line = StationJsonLine(v);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const std::string expectedStart =
        "{\"port\":\"1-2\",\"vid\":\"0x1209\",\"pid\":\"0x7050\",\"serial\":\"S\\\\1\","
        "\"manufacturer\":\"Tav\\\"enic\",\"action\":\"write\",\"image\":\"/a b/fw.bin\","
        "\"image_version\":\"1.060.7050-7050.0001\",\"verdict\":\"fail\",\"result_id\":41530,"
        "\"result_text\":\"Load File Data Fail!\",\"start\":\"";
    EXPECT_EQ(line.substr(0, expectedStart.size()), expectedStart);
    // Whether the chips are virtual (UAFW_SIM of the process), then the kind of object.
    EXPECT_NE(line.find("\"duration_ms\":1500,\"virtual\":"), std::string::npos) << line;
    EXPECT_NE(line.find(",\"event\":\"chip\"}"), std::string::npos) << line;
    EXPECT_EQ(StationResultLine(v), "1-2 fail 41530 Load File Data Fail!");
    EXPECT_EQ(StationSummaryLine(v),
              "1-2  VID_1209&PID_7050  Tav\"enic/S\\1  FAIL  41530 Load File Data Fail!");
    v.pass = true;
    EXPECT_EQ(StationResultLine(v), "1-2 pass");
}

TEST(StationJson, TimesAreIso8601WithMillisecondsAndOffset) {
    const auto when =
        std::chrono::system_clock::from_time_t(86400 * 365) + std::chrono::milliseconds(7);
    const std::string text = IsoLocalTime(when);
    ASSERT_EQ(text.size(), 29u) << text;
    EXPECT_EQ(text[10], 'T');
    EXPECT_EQ(text.substr(19, 4), ".007");
    EXPECT_TRUE(text[23] == '+' || text[23] == '-') << text;
    EXPECT_EQ(text[26], ':');
}

// A watch works on a chip once per plugging: its own resets during its run do not count, a chip
// that stays attached is not worked on again, and one seen gone and back is.
TEST(StationArrivals, EachPluggingCountsOnceAndOwnResetsAreIgnored) {
    using Ports = std::vector<std::string>;
    CStationArrivals book;
    EXPECT_EQ(book.Observe({{"1-1", 10}, {"1-2", 11}}), (Ports{"1-1", "1-2"}));
    book.Started("1-1");
    book.Skipped("1-2");  // not an accepted chip
    EXPECT_TRUE(book.Running("1-1"));
    // The chip resets: off the bus and back on the same port with a new node id, notified,
    // while its worker runs.
    EXPECT_EQ(book.Observe({{"1-2", 11}}), Ports{});
    book.Plugged("1-1");
    EXPECT_EQ(book.Observe({{"1-1", 12}, {"1-2", 11}}), Ports{});
    book.Plugged("1-1");
    EXPECT_EQ(book.Observe({{"1-1", 13}, {"1-2", 11}}), Ports{});
    book.Finished("1-1");
    EXPECT_FALSE(book.Running("1-1"));
    // Still attached after its run: not worked on again.
    EXPECT_EQ(book.Observe({{"1-1", 13}, {"1-2", 11}}), Ports{});
    EXPECT_EQ(book.Observe({{"1-1", 13}, {"1-2", 11}}), Ports{});
    // Pulled out and plugged in again: a new arrival; so is the skipped chip on its way back.
    EXPECT_EQ(book.Observe({}), Ports{});
    EXPECT_EQ(book.Observe({{"1-1", 14}, {"1-2", 15}, {"1-3", 16}}),
              (Ports{"1-1", "1-2", "1-3"}));
    // A finish without a start (nothing ran there) does not mark the port as served.
    book.Finished("1-3");
    EXPECT_EQ(book.Observe({{"1-3", 16}}), Ports{"1-3"});
}

// A chip away too briefly for any look at the bus to find its port empty is a new plugging all
// the same: by its arrival notification, or by the new node id a look finds on its port.
TEST(StationArrivals, FastReplugCountsByNotificationOrNewNodeId) {
    using Ports = std::vector<std::string>;
    CStationArrivals book;
    ASSERT_EQ(book.Observe({{"1-1", 10}, {"1-2", 20}}), (Ports{"1-1", "1-2"}));
    book.Started("1-1");
    book.Started("1-2");
    book.Finished("1-1");
    book.Finished("1-2");
    EXPECT_EQ(book.Observe({{"1-1", 11}, {"1-2", 21}}), Ports{});
    // Re-plugged between two looks: 1-1 announced by a notification (same node id as far as the
    // look goes), 1-2 only by its new node id.
    book.Plugged("1-1");
    EXPECT_EQ(book.Observe({{"1-1", 11}, {"1-2", 22}}), (Ports{"1-1", "1-2"}));
    book.Started("1-1");
    book.Finished("1-1");
    book.Skipped("1-2");
    // Each notification counts once.
    EXPECT_EQ(book.Observe({{"1-1", 12}, {"1-2", 22}}), Ports{});
    EXPECT_EQ(book.Observe({{"1-1", 12}, {"1-2", 22}}), Ports{});
    book.Plugged("1-2");
    EXPECT_EQ(book.Observe({{"1-1", 12}, {"1-2", 22}}), Ports{"1-2"});
}

TEST(StationWorkerArgs, SameCommandLineForOnePortWithTheFileMadeAbsolute) {
    struct Case {
        std::vector<std::string> args;
        std::string file;
        std::vector<std::string> worker;
    };
    const std::vector<Case> cases = {
        {{"uafwtool", "-f", "-write", "fw.bin", "-all"},
         "fw.bin",
         {"/bin/tool", "-f", "-write", "/work/fw.bin", "-port", "1-3"}},
        {{"uafwtool", "-f", "-Verify", "/img/fw.bin", "-JSON", "-watch", "-sn", "A"},
         "/img/fw.bin",
         {"/bin/tool", "-f", "-Verify", "/img/fw.bin", "-sn", "A", "-port", "1-3"}},
        {{"uafwtool", "-f", "-erase", "-all", "-json"},
         "",
         {"/bin/tool", "-f", "-erase", "-port", "1-3"}},
        {{"uafwtool", "-f", "sub/fw.rfw", "-all"},
         "sub/fw.rfw",
         {"/bin/tool", "-f", "/work/sub/fw.rfw", "-port", "1-3"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CStation::WorkerArgs(c.args, c.file, "/work", "/bin/tool", "1-3"), c.worker)
            << c.args[2];
    }
}

TEST(StationReportReader, TakesRecordsInPiecesOfAnySize) {
    const std::string stream =
        "progress\t10\nstep\tErase Flash\nprogress\t100\nimage\t/w/fw.bin\t1.060.7050\n"
        "verdict\tfail\t41710\tDisable Write Protect Fail!\nunknown\trecord\n";
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, stream.size()}) {
        CStationReportReader reader;
        bool changed = false;
        for (std::size_t at = 0; at < stream.size(); at += piece)
            changed =
                reader.Feed(stream.data() + at, std::min(piece, stream.size() - at)) || changed;
        const StationWorkerReport& r = reader.Report();
        EXPECT_TRUE(changed);
        EXPECT_EQ(r.percent, 100);
        EXPECT_EQ(r.step, "Erase Flash");
        EXPECT_EQ(r.imageFile, "/w/fw.bin");
        EXPECT_EQ(r.imageVersion, "1.060.7050");
        EXPECT_TRUE(r.verdictGiven);
        EXPECT_FALSE(r.pass);
        EXPECT_EQ(r.resultId, 41710);
        EXPECT_EQ(r.resultText, "Disable Write Protect Fail!");
    }
    CStationReportReader partial;
    partial.Feed("verdict\tpass\t417", 16);
    EXPECT_FALSE(partial.Report().verdictGiven);  // a record counts only once its line is whole
    EXPECT_EQ(StationReportField("a\tb\nc\rd"), "a b c d");
}

}  // namespace
