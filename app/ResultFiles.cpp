// SPDX-License-Identifier: MIT
#include "app/ResultFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/AppState.h"
#include "platform/MessageBox.h"
#include "platform/TextCodec.h"

namespace {

// The rule's column widths plus the two spaces between columns: 25+2 for the text, 7+2 for the
// verdict.
constexpr std::size_t kTextColumnWidth = 27;
constexpr std::size_t kVerdictColumnWidth = 9;
// mkostemp creates files with mode 0600, so fchmod in ReplaceFileAtomically sets this mode
// exactly; for open() the process umask may still remove bits.
constexpr mode_t kResultFileMode = 0644;

void PadRight(std::string& text, std::size_t width) {
    // A text already at or beyond the width is left as it is, never cut.
    if (text.size() < width)
        text.append(width - text.size(), ' ');
}

// Writes every byte, going on after a partial write or an interrupt; 0 or the error number.
int WriteFully(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes without an error is turned into EIO, so the loop cannot spin
        // forever.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Takes an exclusive flock on the descriptor, waiting through interrupts.
void LockExclusive(int fd) {
    // Any error other than EINTR ends the loop without a lock, and the caller goes on unlocked.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// An exclusive advisory lock on a directory while it lives; no lock when the directory cannot be
// opened (the rename that follows is atomic all the same).
class DirectoryLock {
public:
    // O_DIRECTORY makes the open fail on a path that is not a directory; no lock is taken then.
    explicit DirectoryLock(const std::string& dir)
        : m_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (m_fd >= 0)
            LockExclusive(m_fd);
    }
    ~DirectoryLock() {
        if (m_fd >= 0)
            ::close(m_fd);  // closing the last descriptor releases the lock
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    int m_fd;
};

// "Result.txt" gives ".", "/Result.txt" gives "/", "/opt/app/Result.txt" gives "/opt/app".
std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // "/opt/app/Result.txt" gives "Result.txt"; a path ending in '/' gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ComposeBurnResultLine(const std::tm& localTime, int verdict,
                                  const std::string& manufacturerText, std::int32_t errCode) {
    char when[64] = {};
    // Each format part is 18 characters (10 + comma + 7 spaces, 8 + comma + 9 spaces), matching
    // the header's date and time columns; when strftime returns 0 the buffer's content is
    // unspecified, so the columns are left empty.
    if (std::strftime(when, sizeof when, "%Y-%m-%d,       %H:%M:%S,         ", &localTime) == 0)
        when[0] = '\0';
    // The comma is added before padding, so a 26-character text plus its comma fills the 27
    // columns exactly.
    std::string text = uafw::Utf8ToSingleByte(manufacturerText) + ",";
    PadRight(text, kTextColumnWidth);
    std::string result = verdict != 0 ? "Pass," : "Fail,";
    PadRight(result, kVerdictColumnWidth);
    // Text "ABC", a pass and code 0 give the date part, "ABC," and 23 spaces, "Pass," and 4
    // spaces, then "0:".
    return std::string(when) + text + result + std::to_string(errCode) + ":";
}

// ---- burn_result.txt ------------------------------------------------------------------------

CBurnResultFile::~CBurnResultFile() {
    Close();
}

bool CBurnResultFile::Open(const std::string& path) {
    // Reopening closes an earlier descriptor first, which also drops its lock.
    Close();
    m_nError = 0;
    m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kResultFileMode);
    if (m_fd < 0) {
        // EIO stands in when errno is 0, so Error() is non-zero after every failed open.
        m_nError = errno != 0 ? errno : EIO;
        return false;
    }
    // Another run may be appending at the same time: the header goes in only while the file is
    // locked and still empty, and every line is one write.
    LockExclusive(m_fd);
    struct stat st {};
    // A directory or other non-regular file is refused, with EISDIR when errno is 0.
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_nError = errno != 0 ? errno : EISDIR;
        Close();
        return false;
    }
    // The size is read only after the lock is held, so two runs starting on a new file cannot both
    // write the header.
    if (st.st_size == 0 &&
        !WriteAllBytes(std::string(kBurnResultHeader) + "\r\n" + kBurnResultRule + "\r\n")) {
        Close();
        return false;
    }
    return true;
}

bool CBurnResultFile::WriteAllBytes(const std::string& bytes) {
    if (m_fd < 0)
        return false;
    const int error = WriteFully(m_fd, bytes);
    // Only the first error is kept, so a later failure does not hide the cause Error() reports.
    if (error != 0 && m_nError == 0)
        m_nError = error;
    return error == 0;
}

bool CBurnResultFile::AppendResult(int verdict, const std::string& manufacturerText,
                                   std::int32_t errCode) {
    if (m_fd < 0)
        return false;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The line carries the time of this append, not of Open.
    localtime_r(&now, &local);
    return WriteAllBytes(ComposeBurnResultLine(local, verdict, manufacturerText, errCode) + "\r\n");
}

bool CBurnResultFile::AppendResult(int verdict, const std::string& manufacturerText) {
    // g_ErrCode is read at the moment of the call.
    return AppendResult(verdict, manufacturerText, g_ErrCode);
}

bool CBurnResultFile::AppendLine(const std::string& line) {
    // Unlike AppendResult, the line gets no timestamp and no single-byte conversion.
    return WriteAllBytes(line + "\r\n");
}

bool CBurnResultFile::Close() {
    if (m_fd < 0)
        return m_nError == 0;
    const bool closed = ::close(m_fd) == 0;
    if (!closed && m_nError == 0)
        m_nError = errno != 0 ? errno : EIO;
    m_fd = -1;
    // True only when this close and every step since Open succeeded.
    return closed && m_nError == 0;
}

void ReportUnwritableResultFile(const std::string& path, int error) {
    // An error number of 0 is reported with EIO's text, so the message always gives a reason.
    std::fprintf(stderr, "uafwtool: cannot write %s: %s\n", path.c_str(),
                 std::strerror(error != 0 ? error : EIO));
}

std::string BurnResultPath() {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    // When the current directory cannot be read, the bare file name is returned instead of a full
    // path.
    return ec ? std::string(kBurnResultFileName) : (cwd / kBurnResultFileName).string();
}

bool WriteBurnResult(int verdict, const std::string& manufacturerText) {
    CBurnResultFile file;
    // Without an argument, Open uses burn_result.txt relative to the current directory.
    if (!file.Open()) {
        uafw::ShowMessage(kCantOpenBurnResult);
        return false;
    }
    const bool appended = file.AppendResult(verdict, manufacturerText);
    // Close runs even after a failed append so the lock is released; the result needs both to
    // succeed.
    return file.Close() && appended;
}

// ---- Result.txt ---------------------------------------------------------------------------

int ReplaceFileAtomically(const std::string& path, const std::string& bytes) {
    const std::string dir = DirectoryOf(path);
    // The lock is held until return, covering the temporary file's creation, write and rename.
    DirectoryLock lock(dir);
    std::string temp = dir + "/." + FileNameOf(path) + ".XXXXXX";
    // The leading dot keeps the temporary name apart from Result.txt; mkostemp replaces the six
    // X's in `temp` in place with a unique suffix.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno != 0 ? errno : EIO;
    int error = ::fchmod(fd, kResultFileMode) == 0 ? 0 : errno;
    if (error == 0)
        error = WriteFully(fd, bytes);
    if (::close(fd) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;
    // The rename runs only after a successful close, and it replaces `path` in one step.
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        error = errno != 0 ? errno : EIO;
    // On any failure the temporary file is removed and `path` keeps its earlier content.
    if (error != 0)
        ::unlink(temp.c_str());
    return error;
}

CResultFile::~CResultFile() {
    Close();
}

bool CResultFile::Open(const std::string& path) {
    Close();
    m_strPath = path;
    m_text.clear();
    m_verdict.clear();
    m_lastByte = 0;
    m_nError = 0;
    m_bOpen = true;
    // Publishing the empty text replaces any earlier Result.txt at once.
    if (!Publish())
        m_bOpen = false;
    return m_bOpen;
}

bool CResultFile::Publish() {
    // The verdict word always follows the whole text, so text written after PublishVerdict still
    // lands before the word.
    const int error = ReplaceFileAtomically(m_strPath, m_text + m_verdict);
    if (error != 0 && m_nError == 0)
        m_nError = error;
    return error == 0;
}

bool CResultFile::Write(const std::string& text) {
    if (!m_bOpen)
        return false;
    const std::string single = uafw::Utf8ToSingleByte(text);
    m_text.reserve(m_text.size() + single.size() + 8);
    for (const char c : single) {
        // m_lastByte survives between calls: "a\nb" becomes "a\r\nb", and a CR ending one Write
        // followed by an LF starting the next stays one CR LF.
        if (c == '\n' && m_lastByte != '\r')
            m_text.push_back('\r');
        m_text.push_back(c);
        m_lastByte = c;
    }
    return Publish();
}

bool CResultFile::PublishVerdict(const std::string& verdict) {
    if (!m_bOpen)
        return false;
    m_verdict = uafw::Utf8ToSingleByte(verdict);
    return Publish();
}

bool CResultFile::Republish() {
    return m_bOpen && Publish();
}

void CResultFile::Close() {
    // Only further writes stop; the file keeps the last published text.
    m_bOpen = false;
}

// ---- one verdict in every file --------------------------------------------------------------

CVerdictFiles::CVerdictFiles(CResultFile* resultFile, std::string burnResultPath)
    : m_pResultFile(resultFile), m_strBurnPath(std::move(burnResultPath)) {}

void CVerdictFiles::NoteUnwritten(const std::string& path, int error) {
    // Each path is reported once, however many steps fail on it.
    for (const std::string& known : m_unwritten) {
        if (known == path)
            return;
    }
    ReportUnwritableResultFile(path, error);
    m_unwritten.push_back(path);
}

bool CVerdictFiles::Prepare() {
    m_bPrepared = true;
    m_bReady = true;
    // Republishing tests that Result.txt can be written now, just before the verdict.
    if (m_pResultFile != nullptr && !m_pResultFile->Republish()) {
        NoteUnwritten(m_pResultFile->Path(), m_pResultFile->Error());
        m_bReady = false;
    }
    // A burn file still open from an earlier Prepare keeps its lock and is not reopened.
    if (!m_strBurnPath.empty() && !m_burn.IsOpen() && !m_burn.Open(m_strBurnPath)) {
        NoteUnwritten(m_strBurnPath, m_burn.Error());
        m_bReady = false;
    }
    return m_bReady;
}

bool CVerdictFiles::Commit(bool actionPassed, const std::string& manufacturerText,
                           std::int32_t errCode) {
    if (!m_bPrepared)
        Prepare();
    // A pass needs both the action and Prepare; a failed Prepare turns a passed action into
    // "fail".
    bool pass = actionPassed && m_bReady;
    if (m_pResultFile != nullptr && !m_pResultFile->PublishVerdict(pass ? "pass" : "fail")) {
        NoteUnwritten(m_pResultFile->Path(), m_pResultFile->Error());
        pass = false;
    }
    if (!m_strBurnPath.empty()) {
        // Pass gives 0; a passed action with a failed file gives 1 when errCode is 0, else errCode
        // (e.g. 7); a failed action keeps its errCode.
        const std::int32_t code =
            pass ? 0 : (actionPassed && errCode == 0 ? kUnwrittenVerdictFileCode : errCode);
        bool written = false;
        if (m_burn.IsOpen()) {
            written = m_burn.AppendResult(pass ? 1 : 0, manufacturerText, code);
            // Closing releases the lock right after the line; a failed close also counts as
            // unwritten.
            written = m_burn.Close() && written;
            if (!written)
                NoteUnwritten(m_strBurnPath, m_burn.Error());
        }
        // `written` also stays false when the burn file never opened in Prepare.
        if (!written) {
            // The line tool would find no line for this run: it is not a pass anywhere.
            if (pass && m_pResultFile != nullptr)
                m_pResultFile->PublishVerdict("fail");
            pass = false;
        }
    }
    if (m_pResultFile != nullptr)
        m_pResultFile->Close();
    return pass;
}
