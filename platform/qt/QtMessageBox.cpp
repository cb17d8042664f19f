// SPDX-License-Identifier: MIT
#include "platform/qt/QtMessageBox.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QThread>
#include <QtWidgets/QMessageBox>

namespace uafw::qt {

namespace {

// Used only to pick the box's default button from the caller's default answer.
QMessageBox::StandardButton ToQt(MsgBoxResult r) {
    switch (r) {
        case MsgBoxResult::Ok:
            return QMessageBox::Ok;
        case MsgBoxResult::Cancel:
            return QMessageBox::Cancel;
        case MsgBoxResult::Yes:
            return QMessageBox::Yes;
        case MsgBoxResult::No:
            return QMessageBox::No;
    }
    // Reached only for a value outside the four enumerators.
    return QMessageBox::Ok;
}

// exec returns the standard button pressed. Any value other than the four buttons gives the
// caller's default.
MsgBoxResult FromQt(int button, MsgBoxResult fallback) {
    switch (button) {
        case QMessageBox::Ok:
            return MsgBoxResult::Ok;
        case QMessageBox::Cancel:
            return MsgBoxResult::Cancel;
        case QMessageBox::Yes:
            return MsgBoxResult::Yes;
        case QMessageBox::No:
            return MsgBoxResult::No;
        default:
            return fallback;
    }
}

QMessageBox::StandardButtons ButtonsOf(MsgBoxButtons buttons) {
    switch (buttons) {
        case MsgBoxButtons::Ok:
            return QMessageBox::Ok;
        case MsgBoxButtons::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case MsgBoxButtons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case MsgBoxButtons::YesNoCancel:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

}  // namespace

MsgBoxResult QtMessageBox::ShowHere(const std::string& text, const std::string& caption,
                                    MsgBoxButtons buttons, MsgBoxResult defaultResult) {
    // A box with only Ok is informational, and every box that asks a question is a warning. With
    // m_owner as parent, the box sits over the main window and is modal to it.
    QMessageBox box(buttons == MsgBoxButtons::Ok ? QMessageBox::Information : QMessageBox::Warning,
                    QString::fromStdString(caption), QString::fromStdString(text),
                    ButtonsOf(buttons), m_owner);
    box.setDefaultButton(ToQt(defaultResult));
    return FromQt(box.exec(), defaultResult);
}

MsgBoxResult QtMessageBox::Show(const std::string& text, const std::string& caption,
                                MsgBoxButtons buttons, MsgBoxResult defaultResult) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object no box can be shown, so the default answer is returned at
    // once.
    if (app == nullptr)
        return defaultResult;
    // Widgets may only be made on the application's thread, so a caller already there shows the
    // box directly.
    if (QThread::currentThread() == app->thread())
        return ShowHere(text, caption, buttons, defaultResult);
    MsgBoxResult result = defaultResult;
    // Other threads queue the call to the application's thread and block until it has run. So
    // result is written before it is read, and the captured references into this frame stay valid.
    QMetaObject::invokeMethod(
        app, [&] { result = ShowHere(text, caption, buttons, defaultResult); },
        Qt::BlockingQueuedConnection);
    return result;
}

}  // namespace uafw::qt
