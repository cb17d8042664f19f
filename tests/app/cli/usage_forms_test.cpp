// SPDX-License-Identifier: MIT
// The usage text is the command line's own description: every form it prints is accepted by the
// parser, every form the parser accepts is one it prints, and docs/command-line.md shows the same
// text. A form added to one of them and not to the others fails here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/ParseArg.h"
#include "tests/app/app_test_support.h"

namespace {

using Args = std::vector<std::string>;

// The grammar of each form line of the usage text ("  uafwtool <grammar>  <what it does>"),
// without the program name. The window's form (no arguments) is not a command-line run.
std::vector<std::string> FormGrammars(const std::string& usage) {
    std::vector<std::string> grammars;
    std::istringstream lines(usage);
    std::string line;
    const std::string lead = "  uafwtool";
    bool continues = false;  // the last line was a form whose grammar may go on
    while (std::getline(lines, line)) {
        const auto first = line.find_first_not_of(' ');
        if (continues && first != std::string::npos && first > lead.size() && line[first] == '[') {
            // A grammar too long for one line goes on below its form, indented.
            std::string more = line.substr(first);
            const auto description = more.find("  ");
            if (description != std::string::npos)
                more.resize(description);
            grammars.back() += " " + more;
            continue;
        }
        continues = false;
        if (line.compare(0, lead.size(), lead) != 0)
            continue;
        std::string grammar = line.substr(lead.size());
        const auto description = grammar.find("  ", 1);
        if (description != std::string::npos)
            grammar.resize(description);
        while (!grammar.empty() && grammar.front() == ' ')
            grammar.erase(0, 1);
        if (!grammar.empty()) {
            grammars.push_back(grammar);
            continues = description == std::string::npos;
        }
    }
    return grammars;
}

bool IsPlaceholder(const std::string& word) {
    return word.size() > 2 && word.front() == '<' && word.back() == '>';
}

// The value a test puts in the place of a named argument.
std::string Placeholder(const std::string& word) {
    if (word == "<image>")
        return "fw.bin";
    if (word == "<image.rfw>")
        return "fw.rfw";
    if (word == "<file>")
        return "out.bin";
    if (word == "<n>")
        return "0";
    if (word == "<serial>")
        return "SN123";
    if (word == "<path>")
        return "1-2";
    if (word == "<prefix>" || word == "<s>")
        return "SN";
    if (word == "<start>")
        return "1";
    if (word == "<end>")
        return "100";
    if (word == "<time>")
        return "2026-01-01";
    if (word == "<name>")
        return "station-1";
    return word.substr(1, word.size() - 2);
}

// Whether an argument fills a named argument of a form: a number for "<n>", a port path for
// "<path>", a file name ending in ".rfw" for "<image.rfw>", any word that is no option for the
// rest.
bool Fills(const std::string& placeholder, const std::string& arg) {
    if (arg.empty() || arg.front() == '-')
        return false;
    if (placeholder == "<n>" || placeholder == "<start>" || placeholder == "<end>")
        return arg.find_first_not_of("0123456789") == std::string::npos;
    if (placeholder == "<path>")
        return CParseArg::IsPortPath(arg);
    if (placeholder == "<image.rfw>")
        return arg.size() > 4 && arg.compare(arg.size() - 4, 4, ".rfw") == 0;
    return true;
}

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        parts.push_back(
            text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + separator.size();
    }
}

// Every argument vector a grammar stands for: "[...]" is there or not, "a|b" is one of its words,
// " | " separates whole forms; "<name>" stays as it is.
std::vector<Args> Expand(const std::string& grammar) {
    std::vector<Args> result;
    for (const std::string& alternative : Split(grammar, " | ")) {
        std::vector<Args> partial{{}};
        std::istringstream words(alternative);
        std::string word;
        std::vector<std::string> optional;  // the words of an open "[...]"
        bool inOptional = false;
        auto append = [](std::vector<Args>& vectors, const std::vector<std::string>& choices) {
            std::vector<Args> next;
            for (const Args& v : vectors)
                for (const std::string& choice : choices) {
                    Args extended = v;
                    extended.push_back(choice);
                    next.push_back(extended);
                }
            vectors = next;
        };
        auto choicesOf = [](const std::string& token) {
            if (IsPlaceholder(token))
                return std::vector<std::string>{token};
            return Split(token, "|");
        };
        while (words >> word) {
            std::string token = word;
            const bool opens = token.front() == '[';
            const bool closes = token.back() == ']';
            if (opens)
                token.erase(0, 1);
            if (closes)
                token.pop_back();
            if (opens)
                inOptional = true;
            if (inOptional) {
                optional.push_back(token);
                if (closes) {
                    std::vector<Args> with = partial;
                    for (const std::string& t : optional)
                        append(with, choicesOf(t));
                    partial.insert(partial.end(), with.begin(), with.end());
                    optional.clear();
                    inOptional = false;
                }
                continue;
            }
            append(partial, choicesOf(token));
        }
        result.insert(result.end(), partial.begin(), partial.end());
    }
    return result;
}

// The forms of the usage text, with "-port <path>" in the place of "-d <n>" as its notes say.
std::set<Args> DocumentedForms() {
    std::set<Args> forms;
    for (const std::string& grammar : FormGrammars(CParseArg::UsageText()))
        for (Args args : Expand(grammar)) {
            forms.insert(args);
            for (std::size_t i = 0; i + 1 < args.size(); ++i)
                if (args[i] == "-d") {
                    args[i] = "-port";
                    args[i + 1] = "<path>";
                    forms.insert(args);
                }
        }
    return forms;
}

// A form with a concrete value in the place of each named argument.
Args Concrete(Args form) {
    for (std::string& word : form)
        if (IsPlaceholder(word))
            word = Placeholder(word);
    return form;
}

// The options that follow an action, with the number of values each takes. They may come in
// any order, so forms and arguments are compared with their options sorted.
int OptionValues(const std::string& word) {
    if (word == "-d" || word == "-port" || word == "-sn")
        return 1;
    if (word == "-sn-range")
        return 3;
    if (word == "-all" || word == "-watch" || word == "-json")
        return 0;
    return -1;
}

// The words up to the first option as they stand, then one unit per option with its value,
// sorted.
std::vector<Args> Units(const Args& args) {
    std::vector<Args> units;
    std::size_t i = 0;
    while (i < args.size() && (i < 2 || OptionValues(args[i]) < 0))
        units.push_back({args[i++]});
    std::vector<Args> options;
    while (i < args.size()) {
        Args unit{args[i]};
        const int values = OptionValues(args[i]);
        ++i;
        for (int v = 0; v < values && i < args.size(); ++v)
            unit.push_back(args[i++]);
        options.push_back(unit);
    }
    std::sort(options.begin(), options.end());
    units.insert(units.end(), options.begin(), options.end());
    return units;
}

bool IsDocumented(const std::set<Args>& forms, const Args& args) {
    const std::vector<Args> given = Units(args);
    for (const Args& form : forms) {
        const std::vector<Args> wanted = Units(form);
        bool same = wanted.size() == given.size();
        for (std::size_t u = 0; same && u < wanted.size(); ++u) {
            same = wanted[u].size() == given[u].size();
            for (std::size_t i = 0; same && i < wanted[u].size(); ++i)
                same = IsPlaceholder(wanted[u][i]) ? Fills(wanted[u][i], given[u][i])
                                                   : wanted[u][i] == given[u][i];
        }
        if (same)
            return true;
    }
    return false;
}

// Standard error of the parser's refusals goes nowhere while a test enumerates them.
class QuietStandardError {
public:
    QuietStandardError() : m_saved(::dup(2)) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(null);
    }
    ~QuietStandardError() {
        ::dup2(m_saved, 2);
        ::close(m_saved);
    }

private:
    int m_saved;
};

// The program directory of the enumerating tests: each refusal rewrites Result.txt there, so it
// lies in memory (/dev/shm) where one is, and a busy disk does not slow the test down.
class ResultDirectory {
public:
    ResultDirectory() {
        char name[] = "/dev/shm/uafw_usage_XXXXXX";
        if (::mkdtemp(name) != nullptr)
            m_path = name;
        else
            m_path = m_fallback.Path();
    }
    ~ResultDirectory() {
        if (m_path != m_fallback.Path()) {
            std::error_code ec;
            std::filesystem::remove_all(m_path, ec);
        }
    }
    const std::filesystem::path& Path() const { return m_path; }

private:
    apptest::TempDir m_fallback;
    std::filesystem::path m_path;
};

// 1 when the parser takes the arguments as a run, 0 for an answer without a run (help, version)
// and -1 for a refusal.
int ParseOutcome(const ResultDirectory& dir, const Args& args) {
    CParseArg parser;
    parser.SetProgramDirectory(dir.Path().string());
    Args argv{"/opt/tool/uafwtool"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (parser.Parse_Arg_Normal(argv) == 1)
        return 1;
    return parser.ExitStatus() == CParseArg::kExitPass ? 0 : -1;
}

std::string Joined(const Args& args) {
    std::string text;
    for (const std::string& a : args)
        text += (text.empty() ? "" : " ") + a;
    return text;
}

TEST(UsageForms, TheUsageTextNamesTheActionsOfTheCommandLine) {
    const std::set<Args> forms = DocumentedForms();
    // A sanity floor of the expansion itself: the eight actions, the station and help.
    for (const Args& expected : std::vector<Args>{{"-f", "-write"},
                                                  {"-f", "fw.rfw"},
                                                  {"-f", "-verify", "fw.bin", "-port", "1-2"},
                                                  {"-f", "-dumpspi", "out.bin", "-d", "0"},
                                                  {"-f", "-erase", "-watch", "-json"},
                                                  {"--version"}})
        EXPECT_TRUE(IsDocumented(forms, expected)) << Joined(expected);
    EXPECT_FALSE(IsDocumented(forms, {"-f", "-write", "-d", "x"}));
    EXPECT_FALSE(IsDocumented(forms, {"-f", "fw.bin"}));
}

// The forms are checked with the settings of a build that writes serial numbers, where "-sn" is
// taken; a build without "SaveSN" refuses it.
constexpr const char* kSaveSnSettings = "[Vorlo Config]\r\nSaveSN=1\r\n";

TEST(UsageForms, EveryPrintedFormIsAccepted) {
    apptest::ScopedSettings settings(kSaveSnSettings);
    ResultDirectory dir;
    QuietStandardError quiet;
    for (const Args& form : DocumentedForms())
        EXPECT_GE(ParseOutcome(dir, Concrete(form)), 0) << "uafwtool " << Joined(form);
}

// Every argument vector of "-f" and up to four words of the command line's vocabulary that the
// parser takes as a run is a form the usage text prints.
TEST(UsageForms, EveryAcceptedFormIsPrinted) {
    apptest::ScopedSettings settings(kSaveSnSettings);
    const std::set<Args> forms = DocumentedForms();
    const std::vector<std::string> vocabulary{"-write", "-verify", "-erase", "-version", "-dumpotp",
                                              "fw.bin", "fw.rfw",  "-d",     "0",        "-sn",
                                              "SN123",  "-port",   "1-2",    "-all",     "-json"};
    ResultDirectory dir;
    QuietStandardError quiet;
    std::vector<Args> level{{"-f"}};
    int accepted = 0;
    for (int length = 1; length <= 4; ++length) {
        std::vector<Args> next;
        for (const Args& prefix : level)
            for (const std::string& word : vocabulary) {
                Args args = prefix;
                args.push_back(word);
                next.push_back(args);
                if (ParseOutcome(dir, args) == 1) {
                    ++accepted;
                    EXPECT_TRUE(IsDocumented(forms, args))
                        << "accepted but not in --help: uafwtool " << Joined(args);
                }
            }
        level = std::move(next);
    }
    EXPECT_GT(accepted, 20);
}

TEST(UsageForms, TheCommandLinePageShowsTheUsageText) {
    std::ifstream page(std::string(UAFW_SOURCE_DIR) + "/docs/command-line.md");
    ASSERT_TRUE(page) << "docs/command-line.md";
    const std::string text((std::istreambuf_iterator<char>(page)), {});
    const std::string block = "```\n" + CParseArg::UsageText() + "```\n";
    EXPECT_NE(text.find(block), std::string::npos)
        << "docs/command-line.md does not show the usage text of --help as it is";
}

}  // namespace
