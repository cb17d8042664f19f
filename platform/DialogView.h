// SPDX-License-Identifier: MIT
#pragma once
// The dialog port: what the main window's logic asks of the toolkit that draws it, and what the
// toolkit forwards back. The logic (app/ZelkorDlg) stays free of any toolkit; the Qt view
// (platform/qt) implements IDialogView, and headless tests use a recording fake.
//
// Every IDialogView call is made on the user-interface thread, except RequestPump, which any
// thread may call.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace uafw {

// Control ids of the main window's template.
namespace ctl {
inline constexpr int kImageText = 1000;       // edit, read-only: the image text
inline constexpr int kBrowser = 1001;         // push button "Choose image…": an image file
inline constexpr int kBuiltinImage = 1002;    // push button "Use built-in image"
inline constexpr int kStart = 1003;           // push button "Start", "Stop" while downloading
inline constexpr int kGetVersion = 1004;      // push button "Get Version", hidden
inline constexpr int kLoopCount = 1009;       // edit: loop count (loop test)
inline constexpr int kLeft = 1011;            // static "Left : %d" (loop test)
inline constexpr int kVerdict = 1016;         // static, centred: "PASS", "FAIL" or "N/A"
inline constexpr int kSerial = 1028;          // the serial-number text
inline constexpr int kVersion = 1030;         // static: the firmware version
inline constexpr int kProgress = 1031;        // progress bar 0..100
inline constexpr int kStatus = 1033;          // static: the status text
inline constexpr int kDeviceList = 1050;      // drop-down list of the detected devices
inline constexpr int kChipNote = 1069;        // static, shown for chip codes 10 and 15
inline constexpr int kTotal = 1071;           // static "Total" (loop test)
inline constexpr int kHiddenEdit = 1137;      // edit, hidden and disabled
inline constexpr int kAudioIcLabel = 1143;    // static "Audio IC:"
inline constexpr int kFwVersionLabel = 1188;  // static "Fw Version", hidden
inline constexpr int kStatusLabel = 1189;     // static "Status: "
inline constexpr int kHistoryToday = 1190;    // static: this station's runs today, pass rate
}  // namespace ctl

// A rectangle in pixels, relative to the window's client area.
struct DialogRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const DialogRect&) const = default;
};

// Background of the verdict control: green for a pass, red for a failure, neutral grey while
// there is no verdict.
enum class VerdictBackground { Green, Red, Neutral };

// What the toolkit forwards to the window's logic, always on the user-interface thread.
class IDialogInput {
public:
    virtual ~IDialogInput() = default;
    // The window was created with its controls; the logic initialises it.
    virtual void OnInitDialog() = 0;
    // A push button was pressed (control id).
    virtual void OnCommand(int controlId) = 0;
    // The operator chose another entry of the device list.
    virtual void OnDeviceListSelected() = 0;
    // The operator dropped a file on the window (its path); a window without image files
    // ignores it.
    virtual void OnFileDropped(const std::string& path) { (void)path; }
    // Enter (focus not on a push button) and Escape or the close box.
    virtual void OnOK() = 0;
    virtual void OnCancel() = 0;
    // The event loop delivers the window messages queued since the last call (RequestPump).
    virtual void OnPumpMessages() = 0;
    // The window is being destroyed.
    virtual void OnDestroy() = 0;
};

class IDialogView {
public:
    virtual ~IDialogView() = default;

    virtual void SetTitle(const std::string& title) = 0;
    virtual void SetControlText(int id, const std::string& text) = 0;
    virtual std::string ControlText(int id) const = 0;
    virtual void ShowControl(int id, bool show) = 0;
    virtual void EnableControl(int id, bool enable) = 0;
    // An edit control that the operator may or may not change.
    virtual void SetReadOnly(int id, bool readOnly) = 0;
    virtual DialogRect ControlRect(int id) const = 0;
    virtual void SetControlRect(int id, const DialogRect& rect) = 0;
    // Makes the window `pixels` lower.
    virtual void ShrinkHeight(int pixels) = 0;
    virtual void SetProgress(int position) = 0;
    // The verdict control's font: bold (weight 700) at the given height in pixels.
    virtual void SetVerdictFont(int height, int weight) = 0;
    virtual void SetVerdictBackground(VerdictBackground background) = 0;

    // The device list: its items and the selected one (-1 = none).
    virtual void SetDeviceList(const std::vector<std::string>& items, int selected) = 0;
    virtual int SelectedDeviceListItem() const = 0;

    // The password box: a modal box with the title, an edit control, OK and Cancel. The text
    // typed when OK was chosen; nothing when the box was cancelled.
    virtual std::optional<std::string> RunInputBox(const std::string& title) = 0;

    // The file dialog for an image: the path chosen, nothing when it was cancelled.
    virtual std::optional<std::string> RunFileDialog(const std::string& title) = 0;

    // Ends the modal window with the result.
    virtual void EndDialog(int result) = 0;
    // Asks the event loop to call IDialogInput::OnPumpMessages after `delayMs` milliseconds
    // (0 = as soon as it can). Thread-safe.
    virtual void RequestPump(std::uint32_t delayMs) = 0;
};

}  // namespace uafw
