// SPDX-License-Identifier: MIT
// What the history costs, measured in-process (tools/bench_history runs it):
//
//   uafw_history_bench run DIR [N]  the record of one chip run (open the history, write the
//                                   unfinished record, the chip, the verdict) into DIR/history.db:
//                                   the memory the first one adds, the time of each, as a fresh
//                                   process pays them
//   uafw_history_bench yield DIR N  N records into DIR/history.db, then -yield over them by each
//                                   grouping
//
// Output: one "name value unit" line per figure.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/history/HistoryCommand.h"
#include "app/history/HistoryRun.h"
#include "app/history/SqliteHistoryStore.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The resident set now and at its peak, in KiB (/proc/self/status).
long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
    return -1;
}

// Processor time of the process so far (user and system), in milliseconds: what a figure costs
// also on a machine that is busy with other work.
double CpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Anonymous (heap and stack) memory now, in KiB: what a figure allocates, without the shared
// library pages it touches (/proc/self/smaps_rollup).
long AnonymousKiB() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.rfind("Anonymous:", 0) == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10);
    }
    return -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

bool OneRun(const std::string& path) {
    std::string error;
    std::unique_ptr<IHistoryStore> store = CSqliteHistoryStore::Open(path, error);
    if (!store) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    CHistoryRun real(std::move(store), true);
    real.Record().action = "write";
    real.Record().imageSha256 = std::string(64, 'a');
    std::string message;
    if (!real.Start(message))
        return false;
    real.Record().vid = 0x1209;
    real.Record().pid = 0x7050;
    real.Record().serialRead = "0001";
    if (!real.Save(message))
        return false;
    return real.Finish(true, 0, "pass", message);
}

int RunBench(const std::string& dir, int runs) {
    const std::string path = dir + "/history.db";
    const long rssBefore = StatusKiB("VmRSS");
    const long anonBefore = AnonymousKiB();
    const long peakBefore = StatusKiB("VmHWM");
    const auto t0 = Clock::now();
    if (!OneRun(path))
        return 1;
    const double first = Ms(Clock::now() - t0);
    const long peakAfter = StatusKiB("VmHWM");
    std::printf("first_run_ms %.3f ms\n", first);
    std::printf("first_run_peak_added %ld KiB\n", peakAfter - peakBefore);
    std::printf("first_run_rss_added %ld KiB\n", StatusKiB("VmRSS") - rssBefore);
    std::printf("first_run_anonymous_added %ld KiB\n", AnonymousKiB() - anonBefore);
    std::vector<double> times;
    std::vector<double> cpu;
    for (int i = 0; i < runs; ++i) {
        const auto t = Clock::now();
        const double c = CpuMs();
        if (!OneRun(path))
            return 1;
        times.push_back(Ms(Clock::now() - t));
        cpu.push_back(CpuMs() - c);
    }
    std::sort(times.begin(), times.end());
    std::printf("run_ms_median %.3f ms\n", Median(times));
    std::printf("run_ms_p95 %.3f ms\n", times[times.size() * 95 / 100]);
    double cpuSum = 0;
    for (double c : cpu)
        cpuSum += c;
    std::printf("run_cpu_ms_mean %.3f ms\n", cpuSum / static_cast<double>(cpu.size()));
    return 0;
}

int YieldBench(const std::string& dir, int count) {
    const std::string path = dir + "/history.db";
    std::string error;
    auto store = CSqliteHistoryStore::Open(path, error);
    if (!store) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::mt19937 random(42);
    const char* versions[] = {"1.058", "1.059", "1.060", "1.061"};
    const std::int32_t failures[] = {41530, 41512, 41700, 41713, 41511};
    std::vector<HistoryRecord> batch;
    const auto fill = Clock::now();
    // An existing file of that size is used as it is.
    std::vector<HistoryRecord> present;
    if (store->Records(HistoryFilter{}, present, error) &&
        present.size() >= static_cast<std::size_t>(count))
        count = 0;
    present.clear();
    for (int i = 0; i < count; ++i) {
        HistoryRecord r;
        r.id = NewHistoryRecordId();
        const int day = 1 + static_cast<int>(random() % 28);
        char start[40];
        std::snprintf(start, sizeof start, "2026-11-%02dT%02d:%02d:%02d.000Z", day,
                      static_cast<int>(random() % 24), static_cast<int>(random() % 60),
                      static_cast<int>(random() % 60));
        r.startUtc = start;
        r.endUtc = start;
        r.station = "station-" + std::to_string(random() % 8);
        r.port = "1-" + std::to_string(1 + random() % 4);
        r.imageVersion = versions[random() % 4];
        r.imageSha256 = std::string(64, static_cast<char>('a' + (random() % 4)));
        const unsigned roll = random() % 100;
        r.verdict = roll < 92 ? kHistoryPass : roll < 99 ? kHistoryFail : kHistoryUnfinished;
        if (r.verdict == kHistoryFail)
            r.resultId = failures[random() % 5];
        r.durationMs = 1500 + static_cast<std::int64_t>(random() % 2000);
        r.serialWritten = "SN" + std::to_string(i);
        batch.push_back(std::move(r));
        if (batch.size() == 5000 || i + 1 == count) {
            if (!store->WriteMany(batch, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
            batch.clear();
        }
    }
    std::printf("fill_ms %.1f ms\n", Ms(Clock::now() - fill));
    for (const char* by : {"image", "result", "station", "day"}) {
        HistoryCommand command;
        if (!ParseHistoryCommand({"uafwtool", "-yield", "--by", by}, command, error))
            return 1;
        std::vector<double> times;
        std::vector<double> cpu;
        std::string out;
        for (int i = 0; i < 5; ++i) {
            out.clear();
            const auto t = Clock::now();
            const double c = CpuMs();
            if (RunHistoryCommand(command, *store, out, error) != 0) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
            times.push_back(Ms(Clock::now() - t));
            cpu.push_back(CpuMs() - c);
        }
        std::printf("yield_%s_ms %.1f ms\n", by, Median(times));
        std::printf("yield_%s_cpu_ms %.1f ms\n", by, Median(cpu));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "run")
        return RunBench(argv[2], argc >= 4 ? std::atoi(argv[3]) : 200);
    if (argc >= 4 && std::string(argv[1]) == "yield")
        return YieldBench(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: uafw_history_bench run DIR | yield DIR COUNT\n");
    return 2;
}
