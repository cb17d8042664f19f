// SPDX-License-Identifier: MIT
#pragma once
// The main window drawn with Qt 6 Widgets: the controls of the dialog template, placed as the
// Windows dialog manager places them (dialog units converted with the font's metrics), drawing
// what the logic tells it and forwarding clicks, keys and list choices to the logic.
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <atomic>
#include <map>

#include "platform/DialogView.h"

namespace uafw::qt {

class QtZelkorView final : public QDialog, public IDialogView {
public:
    QtZelkorView();

    void SetInput(IDialogInput* input) { m_input = input; }
    QWidget* Control(int id) const;
    // Pixels of a dialog-unit rectangle with this window's font, as the Windows dialog manager
    // computes them.
    QRect DialogUnitsToPixels(int x, int y, int w, int h) const;

    // IDialogView
    void SetTitle(const std::string& title) override;
    void SetControlText(int id, const std::string& text) override;
    std::string ControlText(int id) const override;
    void ShowControl(int id, bool show) override;
    void EnableControl(int id, bool enable) override;
    void SetReadOnly(int id, bool readOnly) override;
    DialogRect ControlRect(int id) const override;
    void SetControlRect(int id, const DialogRect& rect) override;
    void ShrinkHeight(int pixels) override;
    void SetProgress(int position) override;
    void SetVerdictFont(int height, int weight) override;
    void SetVerdictBackground(VerdictBackground background) override;
    void SetDeviceList(const std::vector<std::string>& items, int selected) override;
    int SelectedDeviceListItem() const override;
    std::optional<std::string> RunInputBox(const std::string& title) override;
    std::optional<std::string> RunFileDialog(const std::string& title) override;
    void EndDialog(int result) override;
    void RequestPump(std::uint32_t delayMs) override;

protected:
    // OK (Enter) and Cancel (Escape) go to the logic; the window closes only when it says so.
    void accept() override;
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    // Enter presses the push button that has the focus, and is OK anywhere else.
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // An image file dropped on the window is chosen as the file dialog would.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    template <typename Widget>
    Widget* Add(int id, int x, int y, int w, int h, const char* text);
    void Pump();

    IDialogInput* m_input = nullptr;
    std::map<int, QWidget*> m_controls;
    QComboBox* m_deviceList = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_verdict = nullptr;
    bool m_ending = false;
    bool m_fillingList = false;
    // The progress bar's position as last drawn (a repeated one is not drawn again).
    int m_shownProgress = -1;
    std::atomic<bool> m_pumpQueued{false};
    int m_baseX = 6;
    int m_baseY = 13;
};

}  // namespace uafw::qt
