// SPDX-License-Identifier: MIT
#include "platform/qt/QtDialogSession.h"

#include <QtWidgets/QApplication>

#include "platform/qt/QtMessageBox.h"
#include "platform/qt/QtZelkorView.h"

namespace uafw::qt {

struct QtDialogSession::Impl {
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QtZelkorView> view;
    std::unique_ptr<QtMessageBox> boxes;
    // QApplication keeps references to argc and argv for its whole life, so they live in Impl. The
    // name array gives argv[0] writable storage.
    int argc = 1;
    char name[9] = "uafwtool";
    char* argv[2] = {name, nullptr};
};

QtDialogSession::QtDialogSession() : m_impl(std::make_unique<Impl>()) {
    // Only one QApplication may exist. A session made under an existing one uses it and never
    // destroys it.
    if (QApplication::instance() == nullptr)
        m_impl->app = std::make_unique<QApplication>(m_impl->argc, m_impl->argv);
    m_impl->view = std::make_unique<QtZelkorView>();
    m_impl->boxes = std::make_unique<QtMessageBox>(m_impl->view.get());
}

QtDialogSession::~QtDialogSession() {
    // Teardown runs in reverse: the boxes point at the view, and widgets go before the application
    // they need.
    m_impl->boxes.reset();
    m_impl->view.reset();
    m_impl->app.reset();
}

IDialogView& QtDialogSession::View() {
    return *m_impl->view;
}

IMessageBox& QtDialogSession::MessageBoxes() {
    return *m_impl->boxes;
}

QtZelkorView& QtDialogSession::Window() {
    return *m_impl->view;
}

int QtDialogSession::Exec(IDialogInput& input) {
    QtZelkorView& view = *m_impl->view;
    // The view forwards events to input only while it is set. Clearing it after OnDestroy stops
    // any event from reaching input after Exec returns.
    view.SetInput(&input);
    input.OnInitDialog();
    const int result = view.exec();
    input.OnDestroy();
    view.SetInput(nullptr);
    return result;
}

}  // namespace uafw::qt
