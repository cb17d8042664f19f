// SPDX-License-Identifier: MIT
#include "app/station/StationWorker.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "app/ResultFiles.h"

extern char** environ;

namespace {

constexpr const char* kStdoutFile = "stdout.txt";
constexpr const char* kStderrFile = "stderr.txt";

// The virtual chips' state directories of a UAFW_SIM value ("DIR" or "DIR1:DIR2"), each made
// absolute against `base`: the worker runs in another directory.
std::string AbsoluteStateDirs(const std::string& dirs, const std::filesystem::path& base) {
    std::string out;
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t colon = dirs.find(':', start);
        if (colon == std::string::npos)
            colon = dirs.size();
        const std::filesystem::path dir(dirs.substr(start, colon - start));
        if (start != 0)
            out += ':';
        out += dir.empty() || dir.is_absolute() ? dir.string() : (base / dir).string();
        start = colon + 1;
    }
    return out;
}

// The environment of the worker: the supervisor's, with the result directory and the report
// pipe of this worker.
std::vector<std::string> WorkerEnvironment(const std::filesystem::path& dir, int reportFd) {
    std::vector<std::string> env;
    const std::string resultDir = "UAFW_RESULT_DIR=";
    const std::string report = std::string(kStationReportFdVariable) + "=";
    const std::string sim = "UAFW_SIM=";
    std::error_code ec;
    const std::filesystem::path current = std::filesystem::current_path(ec);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (text.rfind(sim, 0) == 0)
            env.push_back(sim + AbsoluteStateDirs(text.substr(sim.size()), current));
        else if (text.rfind(resultDir, 0) != 0 && text.rfind(report, 0) != 0)
            env.push_back(text);
    }
    env.push_back(resultDir + dir.string());
    env.push_back(report + std::to_string(reportFd));
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

CStationWorker::~CStationWorker() {
    if (m_reportFd >= 0)
        ::close(m_reportFd);
    if (m_exitFd >= 0)
        ::close(m_exitFd);
    // A worker still running is left to finish its chip; it is not waited for here.
}

bool CStationWorker::Start(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& dir, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "cannot create " + dir.string() + ": " + ec.message();
        return false;
    }
    m_dir = dir;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    // Everything the child needs is made before the fork: after it only calls that are safe in
    // a child of a process with threads are made.
    std::vector<std::string> argTexts = args;
    std::vector<std::string> envTexts = WorkerEnvironment(dir, pipeFds[1]);
    std::vector<char*> argv = Pointers(argTexts);
    std::vector<char*> envp = Pointers(envTexts);
    const std::string programText = program;
    const std::string dirText = dir.string();
    const std::string outPath = (dir / kStdoutFile).string();
    const std::string errPath = (dir / kStderrFile).string();

    const pid_t pid = ::fork();
    if (pid < 0) {
        error = std::string("cannot start a worker: ") + std::strerror(errno);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0 || ::chdir(dirText.c_str()) != 0 ||
            ::fcntl(pipeFds[1], F_SETFD, 0) != 0)
            ::_exit(126);
        ::execve(programText.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    m_pid = pid;
    m_reportFd = pipeFds[0];
    // The supervisor sleeps until a report, the end of a worker or a signal comes: the pidfd
    // is what wakes it when a worker ends after its report pipe was already closed.
    const long exitFd = ::syscall(SYS_pidfd_open, pid, 0);
    if (exitFd >= 0) {
        m_exitFd = static_cast<int>(exitFd);
        ::fcntl(m_exitFd, F_SETFD, FD_CLOEXEC);
    }
    return true;
}

bool CStationWorker::ReadReport() {
    bool changed = false;
    char buffer[4096];
    while (m_reportFd >= 0) {
        const ssize_t n = ::read(m_reportFd, buffer, sizeof buffer);
        if (n > 0) {
            changed = m_reader.Feed(buffer, static_cast<std::size_t>(n)) || changed;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // End of the report: the worker closed it or ended.
        ::close(m_reportFd);
        m_reportFd = -1;
    }
    return changed;
}

bool CStationWorker::CheckEnded() {
    if (!m_bReaped && m_pid > 0) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_bReaped = true;
            m_nExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        } else if (r < 0 && errno != EINTR) {
            m_bReaped = true;
            m_nExitStatus = -1;
        }
        if (m_bReaped && m_exitFd >= 0) {
            ::close(m_exitFd);
            m_exitFd = -1;
        }
    }
    if (m_bReaped)
        ReadReport();
    return Ended();
}

std::string CStationWorker::LastErrorLine() const {
    std::ifstream in(m_dir / kStderrFile);
    std::string line;
    std::string last;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.rfind("Usage:", 0) != 0 && line[0] != ' ')
            last = line;
    }
    return last;
}

std::vector<std::string> CStationWorker::BurnResultLines() const {
    std::vector<std::string> lines;
    std::ifstream in(m_dir / kBurnResultFileName, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line == kBurnResultHeader || line == kBurnResultRule)
            continue;
        lines.push_back(line);
    }
    return lines;
}
