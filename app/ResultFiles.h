// SPDX-License-Identifier: MIT
#pragma once
// The two result files that production-line tooling reads:
//  - burn_result.txt in the current directory: a table with one line per programming run;
//  - Result.txt in the program directory (or UAFW_RESULT_DIR): the run's console texts and a
//    one-word verdict.
// Both are single-byte text: every character below 256 is written as the byte of the same value,
// a character above 255 (or text that is not valid UTF-8) as '?'. Lines end in CR LF.
//
// Several runs may share the files (one process per chip on a line). burn_result.txt is appended
// one whole line at a time under an exclusive advisory lock (flock) on the file itself, so lines
// never interleave and its header is written once. Result.txt is never written in place: every
// change writes the whole text into a temporary file in the same directory and renames it over
// Result.txt, under an exclusive advisory lock (flock) on that directory, so a reader always sees
// one run's text, never a mix of two.
//
// One verdict in every file: a run decides its verdict first and then writes every file with it
// (CVerdictFiles below), so Result.txt never says "pass" while burn_result.txt could not take the
// line, or the other way round.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

inline constexpr const char* kBurnResultFileName = "burn_result.txt";
inline constexpr const char* kResultFileName = "Result.txt";

inline constexpr const char* kBurnResultHeader =
    "Update date       Update Time       Serial number              Result   ErrCode";
inline constexpr const char* kBurnResultRule =
    "================  ================  =========================  =======  =======";
inline constexpr const char* kCantOpenBurnResult = "Can't Open burn_result.txt";

// The result code of a run whose action passed but whose verdict files could not all be written.
inline constexpr std::int32_t kUnwrittenVerdictFileCode = 1;

// One data line of burn_result.txt without its line end: date and time columns, the text followed
// by a comma and padded to 27 characters (a longer text is not cut), "Pass," or "Fail," padded to
// 9 characters, then the result code and ':'. The text is converted to single bytes first, so the
// padding counts characters.
std::string ComposeBurnResultLine(const std::tm& localTime, int verdict,
                                  const std::string& manufacturerText, std::int32_t errCode);

// burn_result.txt while result lines are written. It holds an exclusive advisory lock on the file
// from Open to Close.
class CBurnResultFile {
public:
    CBurnResultFile() = default;
    ~CBurnResultFile();
    CBurnResultFile(const CBurnResultFile&) = delete;
    CBurnResultFile& operator=(const CBurnResultFile&) = delete;

    // Opens the file for appending and locks it. An empty or new file gets the header and rule
    // lines. False when it cannot be opened (a directory of that name, a missing directory, no
    // permission) or the header cannot be written; Error() tells why. Shows no message.
    bool Open(const std::string& path = kBurnResultFileName);
    bool IsOpen() const { return m_fd >= 0; }
    // Appends the result line for the verdict (non-zero = pass) with the current local time and
    // the result code `errCode`. Nothing happens when the file is not open.
    bool AppendResult(int verdict, const std::string& manufacturerText, std::int32_t errCode);
    // The same with the current g_ErrCode.
    bool AppendResult(int verdict, const std::string& manufacturerText);
    // Appends a result line another run composed (its bytes as they are) and the line end.
    bool AppendLine(const std::string& line);
    // Unlocks and closes the file; false when what was written could not be stored.
    bool Close();
    // The error number of the first failed open, write or close since Open; 0 when none failed.
    int Error() const { return m_nError; }

private:
    bool WriteAllBytes(const std::string& bytes);

    int m_fd = -1;
    int m_nError = 0;
};

// burn_result.txt's full path in the current directory, for messages.
std::string BurnResultPath();

// Says on standard error that a verdict file could not be written, with its path and the reason
// of the error number.
void ReportUnwritableResultFile(const std::string& path, int error);

// Appends one result line to burn_result.txt in the current directory (opening and closing it);
// a file that cannot be opened is reported in the message box "Can't Open burn_result.txt" and
// the line is skipped.
bool WriteBurnResult(int verdict, const std::string& manufacturerText);

// Result.txt while a run writes it. The file's text is kept in memory and published whole (a
// temporary file in the same directory renamed over Result.txt, under the directory's lock)
// after every change, so that a reader sees every text as soon as it is written and never a
// half-written or mixed file.
class CResultFile {
public:
    CResultFile() = default;
    ~CResultFile();
    CResultFile(const CResultFile&) = delete;
    CResultFile& operator=(const CResultFile&) = delete;

    // Starts a new, empty text for the file and publishes it at once, so that the verdict of an
    // earlier run is gone. False (and the file stays closed) when it cannot be published.
    bool Open(const std::string& path);
    bool IsOpen() const { return m_bOpen; }
    // Adds the text as single bytes and publishes the file; a line feed that does not follow a
    // carriage return is written as CR LF, so the file keeps CR LF line ends whichever form the
    // text uses.
    bool Write(const std::string& text);
    // Publishes the text so far followed by the verdict word ("pass" or "fail", no line end). It
    // may be called again to replace the word; Write after it adds to the text before the word.
    bool PublishVerdict(const std::string& verdict);
    // Publishes the text once more (with the verdict word, when one is set): true when the file
    // can be written now.
    bool Republish();
    void Close();
    // The error number of the first failed publish since the last Open; 0 when every one
    // succeeded.
    int Error() const { return m_nError; }
    const std::string& Path() const { return m_strPath; }

private:
    bool Publish();

    std::string m_strPath;
    std::string m_text;
    std::string m_verdict;
    bool m_bOpen = false;
    char m_lastByte = 0;
    int m_nError = 0;
};

// Writes `bytes` as the whole content of the file at `path`: into a temporary file in the same
// directory, renamed over `path`, under an exclusive advisory lock on the directory. Returns 0, or
// the error number of the step that failed (the temporary file is then removed).
int ReplaceFileAtomically(const std::string& path, const std::string& bytes);

// The verdict files of one run, all written with one verdict. The caller decides the verdict
// first and then writes every file with it:
//
//   CVerdictFiles files(&resultFile, logType != 0 ? BurnResultPath() : "");
//   const bool ready = files.Prepare();   // every file can be written now
//   ... say the action's pass text only when `actionPassed && ready` ...
//   const bool pass = files.Commit(actionPassed, manufacturer, errCode);
//
// Prepare() opens and locks burn_result.txt (a new file gets its header) and publishes Result.txt
// once more; a file that cannot be written is said on standard error (path and reason) and makes
// Prepare() false. Commit() writes "pass" only when the action passed and Prepare() succeeded:
// first Result.txt's verdict word, then the burn_result.txt line (with `errCode`, or
// kUnwrittenVerdictFileCode when the action passed but a file failed). When the line cannot be
// written after a pass, Result.txt's word becomes "fail". Commit returns the verdict the files
// hold: true only when every file was written with "pass". Either file may be left out (a null
// Result.txt, an empty burn_result.txt path). Prepare() holds burn_result.txt's lock until Commit()
// (or the object's end), so that no other run's line comes between: commit without waiting for
// the operator in between. Commit() without Prepare() prepares first.
class CVerdictFiles {
public:
    CVerdictFiles(CResultFile* resultFile, std::string burnResultPath);
    bool Prepare();
    bool Commit(bool actionPassed, const std::string& manufacturerText, std::int32_t errCode);
    // The paths of the files that could not be written.
    const std::vector<std::string>& Unwritten() const { return m_unwritten; }

private:
    void NoteUnwritten(const std::string& path, int error);

    CResultFile* m_pResultFile;
    std::string m_strBurnPath;
    CBurnResultFile m_burn;
    bool m_bPrepared = false;
    bool m_bReady = true;
    std::vector<std::string> m_unwritten;
};
