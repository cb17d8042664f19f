#include "platform/qt/QtDialogSession.h"

#include <QtWidgets/QApplication>
#include <cstdlib>

#include "platform/MessageBox.h"
#include "platform/qt/QtMessageBox.h"
#include "platform/qt/QtZelkorView.h"

namespace uafw::qt {

namespace {
bool Named(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}
}  // namespace

bool WindowSystemAvailable(std::string& reason) {
    if (Named("QT_QPA_PLATFORM") || Named("DISPLAY") || Named("WAYLAND_DISPLAY"))
        return true;
    reason = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
}

struct QtDialogSession::Impl {
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QtZelkorView> view;
    int argc = 1;
    char name[9] = "uafwtool";
    char* argv[2] = {name, nullptr};
};

QtDialogSession::QtDialogSession() : m_impl(std::make_unique<Impl>()) {
    if (QApplication::instance() == nullptr)
        m_impl->app = std::make_unique<QApplication>(m_impl->argc, m_impl->argv);
    m_impl->view = std::make_unique<QtZelkorView>();
}

QtDialogSession::~QtDialogSession() {
    m_impl->view.reset();
    m_impl->app.reset();
}

IDialogView& QtDialogSession::View() {
    return *m_impl->view;
}

QtZelkorView& QtDialogSession::Window() {
    return *m_impl->view;
}

int QtDialogSession::Exec(IDialogInput& input) {
    QtZelkorView& view = *m_impl->view;
    view.SetInput(&input);
    QtMessageBox boxes(&view);
    const bool ownBoxes = dynamic_cast<ConsoleMessageBox*>(&MessageBoxPort()) != nullptr;
    if (ownBoxes)
        SetMessageBoxPort(&boxes);
    input.OnInitDialog();
    const int result = view.exec();
    input.OnDestroy();
    if (ownBoxes)
        SetMessageBoxPort(nullptr);
    view.SetInput(nullptr);
    return result;
}

}  // namespace uafw::qt
