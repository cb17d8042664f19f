// SPDX-License-Identifier: MIT
// Measures how long the window's event loop goes without answering while downloads run: the
// real window (Qt, offscreen unless QT_QPA_PLATFORM says otherwise) against a virtual chip, a
// 5 ms timer that records the time between its ticks, and a series of Start-to-verdict runs.
// Prints the distribution of the gaps; run it while the machine is busy (another build) to see
// the window under load.
//     uafw-window-stall [RUNS] [LATENCY_US]
#include <stdlib.h>
#include <unistd.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/window/ZelkorDlg.h"
#include "config/ICTypeIni.h"
#include "config/IniFile.h"
#include "config/Settings.h"
#include "device/CurrentDevice.h"
#include "device/DeviceLibrary.h"
#include "flow/FlowFactory.h"
#include "platform/AppState.h"
#include "platform/MessageBox.h"
#include "platform/qt/QtDialogSession.h"
#include "platform/qt/QtZelkorView.h"
#include "sim/SimBackend.h"

namespace fs = std::filesystem;

namespace {

// Reinstalling the same version is what a series does: every question is answered Yes.
class YesBoxes final : public uafw::IMessageBox {
public:
    uafw::MsgBoxResult Show(const std::string&, const std::string&, uafw::MsgBoxButtons buttons,
                            uafw::MsgBoxResult defaultResult) override {
        return buttons == uafw::MsgBoxButtons::YesNo ? uafw::MsgBoxResult::Yes : defaultResult;
    }
};

double Percentile(std::vector<qint64> sorted, double p) {
    if (sorted.empty())
        return 0;
    const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return static_cast<double>(sorted[std::min(at, sorted.size() - 1)]);
}

// Runs the event loop until `done` holds or `limitMs` passed (a plain event loop: QtTest's
// waiting functions sleep between their looks and would be measured as stalls).
template <typename Done>
bool RunUntil(Done done, int limitMs) {
    QEventLoop loop;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (done() || elapsed.elapsed() > limitMs)
            loop.quit();
    });
    look.start();
    if (!done())
        loop.exec();
    return done();
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int latencyUs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 300;

    const fs::path dir = fs::temp_directory_path() / ("uafw_stall_" + std::to_string(::getpid()));
    fs::create_directories(dir / "chip");
    std::ofstream(dir / "chip" / "chip.ini")
        << "[chip]\nreenum_ms = 50\nerase_ms = 50\nlatency_us = " << latencyUs << "\n";
    ::setenv("UAFW_RESULT_DIR", dir.c_str(), 1);

    CIniFile settings;
    settings.LoadFromText("[Vorlo Config]\nCheckVIDPID_INI=1\n");
    g_pSettings = &settings;
    g_pICTypeIni = new CICTypeIni();
    g_pICTypeIni->ListIniNames();
    g_pICTypeIni->SelectIni();
    g_pICTypeIni->ReadChipTypeInfo();
    CreateFlowObject();
    std::string error;
    auto backend = uafw::sim::SimBackend::FromStateDirs((dir / "chip").string(), error);
    if (!backend) {
        std::fprintf(stderr, "uafw-window-stall: %s\n", error.c_str());
        return 1;
    }
    uafw::usb::SetCurrentUsbBackend(backend.get());
    DeviceLibraryStartup(0);
    YesBoxes boxes;
    uafw::SetMessageBoxPort(&boxes);

    int status = 0;
    std::vector<qint64> gaps;
    {
        uafw::qt::QtDialogSession session;
        CZelkorDlg dialog(session.View());
        g_pMainDlg = &dialog;
        session.Window().SetInput(&dialog);
        dialog.OnInitDialog();
        session.Window().show();
        auto* start = qobject_cast<QPushButton*>(session.Window().Control(uafw::ctl::kStart));
        auto* verdict = qobject_cast<QLabel*>(session.Window().Control(uafw::ctl::kVerdict));

        QElapsedTimer clock;
        qint64 last = 0;
        bool measuring = false;
        QTimer ping;
        ping.setInterval(5);
        ping.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ping, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed() / 1000;
            if (measuring)
                gaps.push_back(now - last);
            last = now;
        });
        for (int run = 0; run < runs && status == 0; ++run) {
            if (!RunUntil([&] { return start->isEnabled() && start->text() == "Start"; }, 60000)) {
                std::fprintf(stderr, "uafw-window-stall: the window never became ready\n");
                status = 1;
                break;
            }
            clock.start();
            last = 0;
            measuring = true;
            ping.start();
            QTest::mouseClick(start, Qt::LeftButton);
            const bool ended = RunUntil(
                [&] { return verdict->text() == "PASS" || verdict->text() == "FAIL"; }, 120000);
            ping.stop();
            measuring = false;
            if (!ended || verdict->text() != "PASS") {
                std::fprintf(stderr, "uafw-window-stall: run %d did not pass\n", run + 1);
                status = 1;
            }
        }
        dialog.OnCancel();
        if (!RunUntil([&] { return dialog.Ended(); }, 20000))
            status = 1;
        dialog.OnDestroy();
        g_pMainDlg = nullptr;
    }
    ReleaseFlowObject();
    CCurrentDevice::Instance().Close();
    DeviceLibraryShutdown(0);
    uafw::usb::SetCurrentUsbBackend(nullptr);
    uafw::SetMessageBoxPort(nullptr);
    std::error_code ec;
    fs::remove_all(dir, ec);

    std::sort(gaps.begin(), gaps.end());
    // The timer's own 5 ms period is no stall: what counts is how late a tick came.
    std::printf("runs %d, latency %d us, %zu ticks of 5 ms\n", runs, latencyUs, gaps.size());
    std::printf("gap between ticks (ms): median %.1f  p99 %.1f  p99.9 %.1f  max %.1f\n",
                Percentile(gaps, 0.5) / 1000.0, Percentile(gaps, 0.99) / 1000.0,
                Percentile(gaps, 0.999) / 1000.0,
                gaps.empty() ? 0.0 : static_cast<double>(gaps.back()) / 1000.0);
    return status;
}
