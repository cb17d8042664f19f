// SPDX-License-Identifier: MIT
// The command line's history arguments: "-sn-range PREFIX START END" with a write, and the
// history commands, which take the place of "-f".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli/ParseArg.h"
#include "tests/app/app_test_support.h"

namespace {

using apptest::TempDir;

// The one parser is reused for all four tails, so each Parse_Arg_Normal call has to replace the
// range the previous call left. The third tail has no image, so "-sn-range" can follow "-write"
// directly; the fourth shows "-all" and "-json" may come after the range.
TEST(ParseArgHistory, SerialRangeGoesWithAWriteInThePlaceOfSn) {
    TempDir dir;
    CParseArg parser;
    parser.SetProgramDirectory(dir.Path().string());
    for (const std::vector<std::string>& tail :
         {std::vector<std::string>{"fw.bin", "-sn-range", "LN-", "0001", "0200"},
          {"fw.bin", "-d", "2", "-sn-range", "LN-", "0001", "0200"},
          {"-sn-range", "LN-", "0001", "0200"},
          {"fw.bin", "-sn-range", "LN-", "0001", "0200", "-all", "-json"}}) {
        std::vector<std::string> argv{"/opt/tool/uafwtool", "-f", "-write"};
        argv.insert(argv.end(), tail.begin(), tail.end());
        // Streaming the tail's size names the failing tail in the message; each of the four sizes
        // differs.
        EXPECT_EQ(parser.Parse_Arg_Normal(argv), 1) << tail.size();
        EXPECT_EQ(parser.FileArgument(), tail[0] == "fw.bin" ? "fw.bin" : "");
        EXPECT_EQ(parser.SerialNumberRange().prefix, "LN-");
        EXPECT_EQ(parser.SerialNumberRange().start, 1);
        EXPECT_EQ(parser.SerialNumberRange().end, 200);
        // The number is padded to four digits, the width of the given bounds "0001" and "0200", so
        // 7 becomes "LN-0007".
        EXPECT_EQ(parser.SerialNumberRange().Format(7), "LN-0007");
    }
    // A later parse without "-sn-range" leaves the range empty, so a range never carries over from
    // one command line to the next.
    EXPECT_EQ(parser.Parse_Arg_Normal({"/opt/tool/uafwtool", "-f", "-write", "fw.bin"}), 1);
    EXPECT_TRUE(parser.SerialNumberRange().Empty());
    // Refused, in order: only one bound, start above end, a start that is not a number, a range
    // with "-verify", and a range together with "-sn".
    for (const std::vector<std::string>& refused :
         {std::vector<std::string>{"-f", "-write", "fw.bin", "-sn-range", "P", "1"},
          {"-f", "-write", "fw.bin", "-sn-range", "P", "9", "1"},
          {"-f", "-write", "fw.bin", "-sn-range", "P", "x", "9"},
          {"-f", "-verify", "fw.bin", "-sn-range", "P", "1", "9"},
          {"-f", "-write", "fw.bin", "-sn", "A", "-sn-range", "P", "1", "9"}}) {
        std::vector<std::string> argv{"/opt/tool/uafwtool"};
        argv.insert(argv.end(), refused.begin(), refused.end());
        EXPECT_EQ(parser.Parse_Arg_Normal(argv), 0) << refused.size();
        EXPECT_EQ(parser.ExitStatus(), CParseArg::kExitRefused);
    }
}

TEST(ParseArgHistory, HistoryCommandsNeedNoActionAndAreRefusedWhenMalformed) {
    TempDir dir;
    CParseArg parser;
    parser.SetProgramDirectory(dir.Path().string());
    // A history command stands in place of "-f" and needs no action keyword.
    EXPECT_EQ(parser.Parse_Arg_Normal({"/opt/tool/uafwtool", "-yield", "--by", "result"}), 1);
    EXPECT_EQ(parser.History().kind, HistoryCommand::Kind::kYield);
    EXPECT_EQ(parser.History().by, YieldBy::kResult);
    EXPECT_EQ(parser.Parse_Arg_Normal({"/opt/tool/uafwtool", "-f", "-write", "fw.bin"}), 1);
    EXPECT_EQ(parser.History().kind, HistoryCommand::Kind::kNone);
    // "soon" is not accepted as a "--since" value, so the whole command line is refused.
    EXPECT_EQ(parser.Parse_Arg_Normal({"/opt/tool/uafwtool", "-history", "--since", "soon"}), 0);
    EXPECT_EQ(parser.ExitStatus(), CParseArg::kExitRefused);
    EXPECT_NE(CParseArg::UsageText().find("-sn-range <prefix> <start> <end>"), std::string::npos);
    EXPECT_NE(CParseArg::UsageText().find("uafwtool -yield"), std::string::npos);
}

}  // namespace
