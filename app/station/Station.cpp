// SPDX-License-Identifier: MIT
#include "app/station/Station.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/AsciiCase.h"
#include "app/JsonLine.h"
#include "config/Settings.h"
#include "device/DeviceDiscovery.h"
#include "flow/IdentityLists.h"
#include "platform/Clock.h"

namespace {

namespace fs = std::filesystem;

// How often the watching station looks at the bus afresh, for hosts where no arrival
// notification comes. Between looks it sleeps until something happens: a report, the end of a
// worker, a signal or a hot-plug notification.
constexpr std::uint32_t kRescanIntervalMs = 1000;
// How long one service round waits at most while a worker's end cannot be waited for (a kernel
// without pidfds): then its end is looked for again after this time.
constexpr int kUnwatchedEndWaitMs = 100;

constexpr const char* kNoChipText = "No accepted chip is attached: nothing was done\r\n";
constexpr const char* kNoChipWatchedText = "No chip was plugged in: nothing was done\r\n";

// The end of a watch: set by SIGINT, SIGTERM or SIGHUP (the terminal closed), which also write a
// byte into the wake-up pipe so that a waiting service round returns at once.
std::atomic<bool> g_stopRequested{false};
int g_wakeFd = -1;

void OnStopSignal(int) {
    g_stopRequested.store(true);
    if (g_wakeFd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(g_wakeFd, &byte, 1);
    }
}

// Catches SIGINT, SIGTERM and SIGHUP while it lives and ignores SIGPIPE (standard output may be
// a pipe whose reader is gone: the station still finishes its chips and writes its files); the
// previous handlers come back afterwards.
class StopSignals {
public:
    StopSignals() {
        if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) == 0)
            g_wakeFd = m_pipe[1];
        else
            m_pipe[0] = m_pipe[1] = -1;
        g_stopRequested.store(false);
        struct sigaction action {};
        action.sa_handler = &OnStopSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &m_oldInt);
        ::sigaction(SIGTERM, &action, &m_oldTerm);
        ::sigaction(SIGHUP, &action, &m_oldHup);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &m_oldPipe);
    }
    ~StopSignals() {
        ::sigaction(SIGINT, &m_oldInt, nullptr);
        ::sigaction(SIGTERM, &m_oldTerm, nullptr);
        ::sigaction(SIGHUP, &m_oldHup, nullptr);
        ::sigaction(SIGPIPE, &m_oldPipe, nullptr);
        g_wakeFd = -1;
        for (int fd : m_pipe) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    int WakeFd() const { return m_pipe[0]; }
    void Drain() const {
        char buffer[64];
        while (m_pipe[0] >= 0 && ::read(m_pipe[0], buffer, sizeof buffer) > 0) {
        }
    }

private:
    int m_pipe[2] = {-1, -1};
    struct sigaction m_oldInt {};
    struct sigaction m_oldTerm {};
    struct sigaction m_oldHup {};
    struct sigaction m_oldPipe {};
};

StopSignals* g_pSignals = nullptr;

const char* ActionName(char action) {
    switch (action) {
        case CParseArg::kActionVerify:
            return "verify";
        case CParseArg::kActionErase:
            return "erase";
        default:
            return "write";
    }
}

std::string IdentityText(std::uint16_t vid, std::uint16_t pid, std::uint16_t rev) {
    char text[48];
    std::snprintf(text, sizeof text, "VID_%04X&PID_%04X&REV_%04X", vid, pid, rev);
    return text;
}

// The process's own program, as the kernel knows it.
std::string OwnProgram() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "/proc/self/exe";
    return std::string(path, static_cast<std::size_t>(n));
}

}  // namespace

CStation::CStation(const CParseArg& parse, std::vector<std::string> args)
    : m_parse(parse), m_args(std::move(args)), m_strProgram(OwnProgram()) {
    std::error_code ec;
    m_currentDir = fs::current_path(ec);
}

CStation::~CStation() {
    m_running.clear();
    if (!m_workDir.empty()) {
        std::error_code ec;
        fs::remove_all(m_workDir, ec);
    }
}

std::vector<std::string> CStation::WorkerArgs(const std::vector<std::string>& args,
                                              const std::string& fileArgument,
                                              const fs::path& currentDir,
                                              const std::string& program, const std::string& port) {
    std::vector<std::string> worker{program};
    bool fileDone = fileArgument.empty();
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (i >= 3 && (SameIgnoringCase(arg, "-all") || SameIgnoringCase(arg, "-watch") ||
                       SameIgnoringCase(arg, "-json")))
            continue;
        if (!fileDone && (i == 2 || i == 3) && arg == fileArgument) {
            // The worker runs in a directory of its own: a relative path would name another file.
            const fs::path file(arg);
            worker.push_back(file.is_absolute() ? arg : (currentDir / file).string());
            fileDone = true;
            continue;
        }
        worker.push_back(arg);
    }
    worker.push_back("-port");
    worker.push_back(port);
    return worker;
}

bool CStation::Accepted(const uafw::usb::UsbDeviceInfo& info,
                        const uafw::usb::UsbOsIdentity& identity) const {
    std::uint8_t unitId = 0;
    if (!FindExtensionUnit(identity.configurationDescriptor, unitId))
        return false;
    const auto portNo = static_cast<std::uint32_t>(ReadSettingInt(0, "PortNo"));
    if (ReadSettingInt(0, "CheckVIDPID_INI") == 0)
        return true;
    if (ReadSettingInt(0, "LockPort") != 0 && portNo != 0 && info.parentPort != portNo)
        return false;
    return uafw::IdentityInBuiltinList(uafw::BuiltinIdListText(),
                                       IdentityText(info.vendorId, info.productId, info.bcdDevice));
}

std::vector<CStation::AttachedChip> CStation::AttachedChips() {
    std::vector<AttachedChip> chips;
    uafw::usb::IUsbBackend* backend = uafw::usb::CurrentUsbBackend();
    if (backend == nullptr)
        return chips;
    for (const uafw::usb::UsbDeviceInfo& info : backend->Enumerate()) {
        AttachedChip chip;
        chip.port = info.locationPath;
        chip.nodeId = info.nodeId;
        chip.vid = info.vendorId;
        chip.pid = info.productId;
        chip.rev = info.bcdDevice;
        uafw::usb::UsbOsIdentity identity;
        if (backend->OsIdentity(info.nodeId, identity)) {
            chip.manufacturer = identity.manufacturer;
            chip.serial = identity.serial;
            chip.accepted = Accepted(info, identity);
        }
        chips.push_back(std::move(chip));
    }
    return chips;
}

void CStation::Say(const std::string& text) {
    m_progress.Clear();
    // Under -json standard output carries JSON objects only; sentences go to standard error.
    std::FILE* out = m_parse.JsonLines() ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
    if (m_resultFile.IsOpen())
        m_resultFile.Write(text);
    m_progress.Draw();
}

StationChipVerdict CStation::VerdictFor(const AttachedChip& chip) const {
    StationChipVerdict verdict;
    verdict.port = chip.port;
    verdict.vid = chip.vid;
    verdict.pid = chip.pid;
    verdict.manufacturer = chip.manufacturer;
    verdict.serial = chip.serial;
    verdict.action = ActionName(m_parse.ActionCode());
    return verdict;
}

void CStation::StartWorker(const AttachedChip& chip) {
    auto running = std::make_unique<Running>();
    running->chip = chip;
    running->worker = std::make_unique<CStationWorker>();
    running->start = std::chrono::system_clock::now();
    running->startMs = uafw::Clock().NowMs();
    std::string dirName = chip.port + "-" + std::to_string(++m_nWorkerCount);
    const std::vector<std::string> args =
        WorkerArgs(m_args, m_parse.FileArgument(), m_currentDir, m_strProgram, chip.port);
    std::string error;
    if (!running->worker->Start(m_strProgram, args, m_workDir / dirName, error)) {
        StationChipVerdict verdict = VerdictFor(chip);
        verdict.imageFile = m_parse.FileArgument();
        verdict.resultText = error;
        verdict.start = verdict.end = running->start;
        Announce(verdict);
        m_arrivals.Started(chip.port);
        m_arrivals.Finished(chip.port);
        return;
    }
    m_arrivals.Started(chip.port);
    m_progress.Set(chip.port, 0, "");
    m_progress.Draw();
    m_running.push_back(std::move(running));
}

void CStation::Service(int waitMs, const std::vector<int>& eventFds) {
    std::vector<pollfd> fds;
    if (g_pSignals != nullptr && g_pSignals->WakeFd() >= 0)
        fds.push_back(pollfd{g_pSignals->WakeFd(), POLLIN, 0});
    for (int fd : eventFds)
        fds.push_back(pollfd{fd, POLLIN, 0});
    for (const auto& running : m_running) {
        if (running->worker->ReportFd() >= 0)
            fds.push_back(pollfd{running->worker->ReportFd(), POLLIN, 0});
        if (running->worker->ExitFd() >= 0)
            fds.push_back(pollfd{running->worker->ExitFd(), POLLIN, 0});
        else if (waitMs < 0 || waitMs > kUnwatchedEndWaitMs)
            waitMs = kUnwatchedEndWaitMs;
    }
    // The wait is the plumbing of the supervisor (reports arrive when they arrive), not a time
    // the station keeps.
    // Without any descriptor the signal handler's interruption still ends the wait.
    ::poll(fds.empty() ? nullptr : fds.data(), fds.size(), waitMs);
    if (g_pSignals != nullptr)
        g_pSignals->Drain();

    bool redraw = false;
    for (auto it = m_running.begin(); it != m_running.end();) {
        Running& running = **it;
        if (running.worker->ReadReport()) {
            const StationWorkerReport& report = running.worker->Report();
            m_progress.Set(running.chip.port, report.percent, report.step);
            redraw = true;
        }
        if (!running.worker->CheckEnded()) {
            ++it;
            continue;
        }
        m_progress.Remove(running.chip.port);
        redraw = true;
        Finish(running);
        it = m_running.erase(it);
    }
    if (redraw)
        m_progress.Draw();
}

void CStation::Finish(Running& running) {
    const StationWorkerReport& report = running.worker->Report();
    StationChipVerdict verdict = VerdictFor(running.chip);
    verdict.imageFile = report.imageFile;
    verdict.imageVersion = report.imageVersion;
    verdict.start = running.start;
    verdict.end = std::chrono::system_clock::now();
    verdict.durationMs = uafw::Clock().NowMs() - running.startMs;
    const int status = running.worker->ExitStatus();
    // A pass needs both: the worker's own pass verdict and its exit status 0.
    verdict.pass = status == 0 && report.verdictGiven && report.pass;
    verdict.resultId = report.resultId;
    verdict.resultText = report.resultText;
    if (!verdict.pass && (verdict.resultText.empty() || verdict.resultId == 0)) {
        // No failure id came: the worker's own last word on standard error says why.
        const std::string reason = running.worker->LastErrorLine();
        if (!reason.empty())
            verdict.resultText = reason;
        else if (verdict.resultText.empty())
            verdict.resultText =
                status < 0 ? "the worker was killed"
                           : "the worker ended with exit status " + std::to_string(status);
    }
    // The chip's burn_result.txt line lands now, not at the end of the watch; a chip whose line
    // cannot be recorded has not passed.
    if (!AppendBurnResultLines(running.worker->BurnResultLines()) && verdict.pass) {
        verdict.pass = false;
        verdict.resultId = kUnwrittenVerdictFileCode;
        verdict.resultText = "cannot write " + BurnResultPath();
    }
    m_arrivals.Finished(running.chip.port);
    Announce(verdict);
}

bool CStation::AppendBurnResultLines(const std::vector<std::string>& lines) {
    if (lines.empty())
        return true;
    CBurnResultFile burn;
    bool written = burn.Open();
    for (const std::string& line : lines) {
        if (written)
            written = burn.AppendLine(line);
    }
    written = burn.Close() && written;
    if (!written) {
        ReportUnwritableResultFile(BurnResultPath(), burn.Error());
        m_bBurnResultOk = false;
    }
    return written;
}

void CStation::Announce(const StationChipVerdict& verdict) {
    m_verdicts.push_back(verdict);
    if (m_parse.Station() == CParseArg::StationMode::kWatch) {
        // A watch records each chip as soon as its verdict is known; -all in port order at the end.
        m_resultFile.Write(StationResultLine(verdict) + "\n");
        const std::string line =
            m_parse.JsonLines() ? StationJsonLine(verdict) : StationSummaryLine(verdict);
        m_progress.Clear();
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        m_progress.Draw();
    }
}

std::string CStation::SummaryJsonLine(std::size_t passed, bool pass) const {
    return JsonObjectLine()
        .Add("event", "summary")
        .Add("action", ActionName(m_parse.ActionCode()))
        .Add("chips", static_cast<std::int64_t>(m_verdicts.size()))
        .Add("passed", static_cast<std::int64_t>(passed))
        .Add("failed", static_cast<std::int64_t>(m_verdicts.size() - passed))
        .Add("verdict", pass ? "pass" : "fail")
        .Text();
}

int CStation::Run() {
    m_strResultPath = m_parse.ResultFilePath();
    m_bResultFileOk = m_resultFile.Open(m_strResultPath);
    char pattern[] = "/tmp/uafw-station-XXXXXX";
    std::string base = pattern;
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0')
        base = std::string(tmp) + "/uafw-station-XXXXXX";
    std::vector<char> buffer(base.begin(), base.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        std::fprintf(stderr, "uafwtool: cannot create a work directory under %s: %s\n",
                     base.c_str(), std::strerror(errno));
        m_verdicts.clear();
        return Conclude();
    }
    m_workDir = buffer.data();
    StopSignals signals;
    g_pSignals = &signals;
    const int status = m_parse.Station() == CParseArg::StationMode::kWatch ? RunWatch() : RunAll();
    g_pSignals = nullptr;
    return status;
}

int CStation::RunAll() {
    std::vector<AttachedChip> chips = AttachedChips();
    std::size_t accepted = 0;
    for (const AttachedChip& chip : chips) {
        if (!chip.accepted) {
            std::fprintf(stderr, "uafwtool: %s: %s is not an accepted chip and is left alone\n",
                         chip.port.c_str(), IdentityText(chip.vid, chip.pid, chip.rev).c_str());
            continue;
        }
        ++accepted;
        StartWorker(chip);
    }
    if (accepted == 0) {
        Say(kNoChipText);
        return Conclude();
    }
    while (!m_running.empty())
        Service(-1, {});

    m_progress.Clear();
    // One line per chip in the order of the ports on the bus.
    std::vector<StationChipVerdict> ordered;
    for (const AttachedChip& chip : chips) {
        for (const StationChipVerdict& verdict : m_verdicts) {
            if (verdict.port == chip.port)
                ordered.push_back(verdict);
        }
    }
    std::size_t passed = 0;
    for (const StationChipVerdict& verdict : ordered) {
        passed += verdict.pass ? 1 : 0;
        m_resultFile.Write(StationResultLine(verdict) + "\n");
        const std::string line =
            m_parse.JsonLines() ? StationJsonLine(verdict) : StationSummaryLine(verdict);
        std::printf("%s\n", line.c_str());
    }
    if (!m_parse.JsonLines())
        std::printf("%zu of %zu chips passed\n", passed, ordered.size());
    std::fflush(stdout);
    return Conclude();
}

int CStation::RunWatch() {
    uafw::usb::IUsbBackend* backend = uafw::usb::CurrentUsbBackend();
    bool changed = true;
    int subscription = 0;
    if (backend != nullptr) {
        // Notifications are delivered on this thread, by PollEvents below. Every arrival counts
        // as a plugging of its own, even when the chip was away too briefly for a look at the bus
        // to see its port empty.
        subscription = backend->SubscribeHotplug(
            [this, &changed](uafw::usb::HotplugEvent event, const uafw::usb::UsbDeviceInfo& info) {
                if (event == uafw::usb::HotplugEvent::Arrived)
                    m_arrivals.Plugged(info.locationPath);
                changed = true;
            });
    }
    std::fprintf(stderr, "uafwtool: watching for chips; Ctrl+C ends the watch\n");
    std::uint64_t lastScanMs = uafw::Clock().NowMs();
    while (!g_stopRequested.load() || !m_running.empty()) {
        std::vector<int> eventFds;
        int waitMs = -1;
        if (!g_stopRequested.load() && backend != nullptr) {
            backend->PollEvents();
            std::uint64_t now = uafw::Clock().NowMs();
            const bool due = now - lastScanMs >= kRescanIntervalMs;
            if (due) {
                // Also without a notification the bus is looked at afresh now and then, for hosts
                // where none comes (no udevd).
                backend->Rescan();
                lastScanMs = now;
            }
            if (std::exchange(changed, false) || due) {
                CStationArrivals::Attached attached;
                std::map<std::string, AttachedChip> byPort;
                for (AttachedChip& chip : AttachedChips()) {
                    attached[chip.port] = chip.nodeId;
                    byPort[chip.port] = std::move(chip);
                }
                for (const std::string& port : m_arrivals.Observe(attached)) {
                    const AttachedChip& chip = byPort[port];
                    if (chip.accepted) {
                        StartWorker(chip);
                    } else {
                        m_arrivals.Skipped(port);
                        m_progress.Clear();
                        std::fprintf(stderr,
                                     "uafwtool: %s: %s is not an accepted chip and is left "
                                     "alone\n",
                                     port.c_str(),
                                     IdentityText(chip.vid, chip.pid, chip.rev).c_str());
                        m_progress.Draw();
                    }
                }
            }
            eventFds = backend->EventFds();
            now = uafw::Clock().NowMs();
            waitMs = static_cast<int>(lastScanMs + kRescanIntervalMs -
                                      std::min(now, lastScanMs + kRescanIntervalMs));
        }
        Service(waitMs, eventFds);
    }
    if (backend != nullptr && subscription != 0)
        backend->UnsubscribeHotplug(subscription);
    if (m_verdicts.empty())
        Say(kNoChipWatchedText);
    return Conclude();
}

int CStation::Conclude() {
    m_progress.Clear();
    const std::size_t passed = static_cast<std::size_t>(std::count_if(
        m_verdicts.begin(), m_verdicts.end(), [](const StationChipVerdict& v) { return v.pass; }));
    const bool allPassed = !m_verdicts.empty() && passed == m_verdicts.size();

    // One verdict in every file: "pass" only when every chip passed and every chip's line and
    // every text reached its file.
    if (!m_resultFile.IsOpen() && m_bResultFileOk)
        m_bResultFileOk = m_resultFile.Open(m_strResultPath);
    const bool resultReady = m_bResultFileOk && m_resultFile.Republish();
    bool pass = allPassed && m_bBurnResultOk && resultReady;
    if (!m_resultFile.PublishVerdict(pass ? "pass" : "fail") || !resultReady) {
        ReportUnwritableResultFile(m_strResultPath, m_resultFile.Error());
        pass = false;
    }
    m_resultFile.Close();
    if (m_parse.JsonLines()) {
        std::printf("%s\n", SummaryJsonLine(passed, pass).c_str());
        std::fflush(stdout);
    }
    return pass ? CParseArg::kExitPass : CParseArg::kExitFail;
}
