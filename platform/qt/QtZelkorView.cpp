// SPDX-License-Identifier: MIT
#include "platform/qt/QtZelkorView.h"

#include <QtCore/QMetaObject>
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QCloseEvent>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QFontMetrics>
#include <QtGui/QIcon>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QInputDialog>

namespace uafw::qt {

namespace {

// The template's size in dialog units.
constexpr int kTemplateWidth = 333;
// The window's fixed size, converted through the same dialog units as the controls at the end of
// the constructor.
constexpr int kTemplateHeight = 126;
// Unnamed static "Current SN:".
constexpr int kCurrentSnLabel = -1;

// The one local file a drag carries, or an empty text.
QString DraggedFile(const QMimeData* mime) {
    // Exactly one URL is accepted. Several files, none, or a URL that is not a local file all give
    // an empty text.
    if (mime == nullptr || !mime->hasUrls() || mime->urls().size() != 1)
        return {};
    const QUrl url = mime->urls().front();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

// The window icon: a chip with a note on it.
QIcon ProgramIcon() {
    QIcon icon;
    // The icon is drawn at 16, 32 and 48 pixels so the window system can pick a size without
    // scaling. u scales the 16-unit design: at 32 pixels u is 2.
    for (int size : {16, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal u = size / 16.0;
        p.setPen(QPen(QColor(40, 40, 40), u));
        // Three full-width lines are drawn before the body, so the body covers their middle and
        // their ends stand out on both sides.
        for (int i = 0; i < 3; ++i) {
            const qreal y = (4 + 3 * i) * u;
            p.drawLine(QPointF(0.5 * u, y), QPointF(15.5 * u, y));
        }
        p.setBrush(QColor(30, 90, 160));
        p.drawRoundedRect(QRectF(2.5 * u, 2 * u, 11 * u, 12 * u), 1.5 * u, 1.5 * u);
        p.setPen(QPen(Qt::white, 1.2 * u));
        p.setBrush(Qt::white);
        // The note's head, stem and flag are drawn in white over the body.
        p.drawEllipse(QPointF(6.5 * u, 10.5 * u), 1.6 * u, 1.3 * u);
        p.drawLine(QPointF(8 * u, 10.5 * u), QPointF(8 * u, 4.5 * u));
        p.drawLine(QPointF(8 * u, 4.5 * u), QPointF(10.5 * u, 5.5 * u));
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

QtZelkorView::QtZelkorView() {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(ProgramIcon());
    // Dialog base units from the font, as the Windows dialog manager takes them: the average width
    // of the 52 letters and the character height.
    const QFontMetrics metrics(font());
    // Example: if the 52 letters measure 364 pixels, 364/26 = 14 and (14+1)/2 = 7, the rounded
    // average of 7 pixels per letter.
    const int letters =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    m_baseX = (letters / 26 + 1) / 2;
    m_baseY = metrics.height();

    // The image text leaves room for the two image buttons on its right.
    Add<QLineEdit>(ctl::kImageText, 4, 6, 171, 14, "")->setReadOnly(true);
    // Progress is a percentage; SetProgress clamps to the same 0 to 100 range.
    m_progress = Add<QProgressBar>(ctl::kProgress, 4, 26, 269, 16, "");
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    auto* start = Add<QPushButton>(ctl::kStart, 280, 27, 46, 15, "Start");
    Add<QLabel>(ctl::kVersion, 66, 59, 122, 9, "Ver: ");
    Add<QLabel>(ctl::kStatusLabel, 7, 112, 26, 8, "Status: ");
    auto* status = Add<QLabel>(ctl::kStatus, 41, 112, 288, 8, "Static");
    // The status text is pinned to black rather than following the style's text colour.
    QPalette black = status->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    status->setPalette(black);
    m_verdict = Add<QLabel>(ctl::kVerdict, 281, 51, 45, 25, "N/A");
    m_verdict->setAlignment(Qt::AlignCenter);
    // Auto-fill lets the Window colour set by SetVerdictBackground paint the label's background.
    m_verdict->setAutoFillBackground(true);
    auto* browser = Add<QPushButton>(ctl::kBrowser, 179, 6, 66, 15, "Browser");
    // The two image buttons are made hidden. ShowControl can reveal them by id.
    browser->hide();
    auto* builtin = Add<QPushButton>(ctl::kBuiltinImage, 248, 6, 78, 15, "Use built-in image");
    builtin->hide();
    auto* getVersion = Add<QPushButton>(ctl::kGetVersion, 4, 56, 57, 14, "Get Version");
    Add<QLabel>(ctl::kChipNote, 209, 77, 115, 10, "N/A");
    Add<QLabel>(kCurrentSnLabel, 9, 44, 46, 9, "Current SN:");
    auto* serial = Add<QLineEdit>(ctl::kSerial, 50, 44, 180, 12, "Static");
    serial->setReadOnly(true);
    serial->setFrame(false);
    // These loop controls exist only hidden, so ids that name them still resolve.
    Add<QLabel>(ctl::kTotal, 193, 59, 19, 10, "Total")->hide();
    Add<QLineEdit>(ctl::kLoopCount, 211, 57, 34, 12, "")->hide();
    Add<QLabel>(ctl::kLeft, 247, 59, 32, 12, "Left:")->hide();
    // Wide enough for an entry's identity, port path and serial number.
    m_deviceList = Add<QComboBox>(ctl::kDeviceList, 53, 74, 222, 12, "");
    Add<QLabel>(ctl::kAudioIcLabel, 8, 75, 40, 12, "N/A:");
    auto* hiddenEdit = Add<QLineEdit>(ctl::kHiddenEdit, 54, 92, 129, 14, "");
    hiddenEdit->hide();
    hiddenEdit->setEnabled(false);
    Add<QLabel>(ctl::kFwVersionLabel, 7, 94, 42, 13, "N/A");
    Add<QLabel>(ctl::kHistoryToday, 190, 96, 136, 9, "")->setAlignment(Qt::AlignRight);

    // The template has no default push button: Enter on a button presses it, elsewhere it is OK.
    for (QPushButton* button : {start, browser, builtin, getVersion}) {
        // Without this, QDialog would press an auto-default button on Enter anywhere.
        // keyPressEvent decides instead.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // Each click forwards the button's control id to the input, and clicks while no input is set
    // are dropped. id = id copies the binding, because a structured binding cannot be captured
    // directly before C++20.
    for (const auto& [button, id] :
         {std::pair{start, ctl::kStart}, std::pair{browser, ctl::kBrowser},
          std::pair{builtin, ctl::kBuiltinImage}}) {
        connect(button, &QPushButton::clicked, this, [this, id = id] {
            if (m_input != nullptr)
                m_input->OnCommand(id);
        });
    }
    setAcceptDrops(true);
    // activated fires only on the operator's choice, and m_fillingList also silences it during
    // SetDeviceList. So the logic hears only real selections.
    connect(m_deviceList, qOverload<int>(&QComboBox::activated), this, [this](int) {
        if (m_input != nullptr && !m_fillingList)
            m_input->OnDeviceListSelected();
    });
    // With base units 7 by 16, 333 by 126 units gives (333·7+2)/4 = 583 by (126·16+4)/8 = 252
    // pixels.
    const QRect size = DialogUnitsToPixels(0, 0, kTemplateWidth, kTemplateHeight);
    setFixedSize(size.width(), size.height());
}

QRect QtZelkorView::DialogUnitsToPixels(int x, int y, int w, int h) const {
    // MulDiv(units, base, 4) horizontally and MulDiv(units, base, 8) vertically, rounded.
    const auto hx = [this](int v) { return (v * m_baseX + 2) / 4; };
    // Adding half the divisor before dividing rounds to nearest: 4 units at base 7 give (28+2)/4 =
    // 7 pixels.
    const auto vy = [this](int v) { return (v * m_baseY + 4) / 8; };
    return QRect(hx(x), vy(y), hx(w), vy(h));
}

template <typename Widget>
Widget* QtZelkorView::Add(int id, int x, int y, int w, int h, const char* text) {
    auto* widget = new Widget(this);
    // Only these three types have setText. Combo boxes and progress bars are built empty.
    if constexpr (std::is_same_v<Widget, QLabel> || std::is_same_v<Widget, QPushButton> ||
                  std::is_same_v<Widget, QLineEdit>)
        widget->setText(QString::fromUtf8(text));
    widget->setGeometry(DialogUnitsToPixels(x, y, w, h));
    // A later control with the same id replaces the earlier one in the map; the earlier widget
    // stays a child of the window.
    m_controls[id] = widget;
    return widget;
}

// An unknown id gives null, which every setter below checks, so naming a control this window lacks
// does nothing.
QWidget* QtZelkorView::Control(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void QtZelkorView::SetTitle(const std::string& title) {
    setWindowTitle(QString::fromStdString(title));
}

void QtZelkorView::SetControlText(int id, const std::string& text) {
    const QString value = QString::fromStdString(text);
    QWidget* widget = Control(id);
    // Dispatches on the widget's actual type. A combo box, a progress bar or an unknown id is left
    // unchanged.
    if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(value);
    else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(value);
        // A text longer than the field shows its start (an image's name), not its end.
        if (edit->isReadOnly()) {
            edit->setCursorPosition(0);
            edit->setToolTip(value);
        }
    } else if (auto* button = qobject_cast<QPushButton*>(widget))
        button->setText(value);
}

std::string QtZelkorView::ControlText(int id) const {
    QWidget* widget = Control(id);
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text().toStdString();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text().toStdString();
    if (auto* button = qobject_cast<QPushButton*>(widget))
        return button->text().toStdString();
    return {};
}

void QtZelkorView::ShowControl(int id, bool show) {
    if (QWidget* widget = Control(id))
        widget->setVisible(show);
}

void QtZelkorView::EnableControl(int id, bool enable) {
    QWidget* widget = Control(id);
    if (widget == nullptr)
        return;
    widget->setEnabled(enable);
    // A Start button that becomes usable takes the focus unless the operator has put it
    // somewhere that matters.
    if (enable && id == ctl::kStart &&
        (focusWidget() == nullptr || focusWidget() == Control(ctl::kImageText)))
        widget->setFocus(Qt::OtherFocusReason);
}

void QtZelkorView::SetReadOnly(int id, bool readOnly) {
    if (auto* edit = qobject_cast<QLineEdit*>(Control(id))) {
        edit->setReadOnly(readOnly);
        edit->setFrame(!readOnly);
        // Read-only, the field looks like the static text it stands for.
        edit->setStyleSheet(readOnly ? "QLineEdit { background: transparent; }" : QString());
    }
}

DialogRect QtZelkorView::ControlRect(int id) const {
    QWidget* widget = Control(id);
    if (widget == nullptr)
        return {};
    const QRect r = widget->geometry();
    // The rectangle is in pixels, not dialog units. SetControlRect takes the same pixels back, so
    // a caller can move a control relative to where it is.
    return DialogRect{r.x(), r.y(), r.width(), r.height()};
}

void QtZelkorView::SetControlRect(int id, const DialogRect& rect) {
    if (QWidget* widget = Control(id))
        widget->setGeometry(rect.x, rect.y, rect.width, rect.height);
}

void QtZelkorView::ShrinkHeight(int pixels) {
    // The size is fixed again, so the window cannot be resized back past its new height.
    setFixedSize(width(), height() - pixels);
}

void QtZelkorView::SetProgress(int position) {
    const int value = std::clamp(position, 0, 100);
    // Repeated positions skip setValue, sparing repaints. m_shownProgress caches what the bar
    // shows.
    if (value == m_shownProgress)
        return;
    m_shownProgress = value;
    m_progress->setValue(value);
}

void QtZelkorView::SetVerdictFont(int height, int weight) {
    QFont f = m_verdict->font();
    f.setPixelSize(height);
    // weight goes straight through as a Qt font weight, for example 400 for normal and 700 for
    // bold.
    f.setWeight(static_cast<QFont::Weight>(weight));
    m_verdict->setFont(f);
}

void QtZelkorView::SetVerdictBackground(VerdictBackground background) {
    QPalette palette = m_verdict->palette();
    QColor colour(200, 200, 200);  // no verdict: neutral grey
    if (background == VerdictBackground::Green)
        colour = QColor(0, 255, 0);
    else if (background == VerdictBackground::Red)
        colour = QColor(255, 0, 0);
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::WindowText, Qt::black);
    m_verdict->setPalette(palette);
}

void QtZelkorView::SetDeviceList(const std::vector<std::string>& items, int selected) {
    // The flag stays set across clear, addItem and setCurrentIndex, so the activated handler
    // forwards nothing during the refill.
    m_fillingList = true;
    m_deviceList->clear();
    for (const std::string& item : items)
        m_deviceList->addItem(QString::fromStdString(item));
    m_deviceList->setCurrentIndex(selected);
    m_fillingList = false;
}

int QtZelkorView::SelectedDeviceListItem() const {
    // The result is -1 when the list is empty or nothing is chosen.
    return m_deviceList->currentIndex();
}

std::optional<std::string> QtZelkorView::RunInputBox(const std::string& title) {
    QInputDialog box(this);
    box.setWindowTitle(QString::fromStdString(title));
    box.setLabelText(QString());
    box.setTextValue(QString());
    box.setInputMode(QInputDialog::TextInput);
    // Cancel or closing the box gives nullopt. OK gives the text, which may be empty.
    if (box.exec() != QDialog::Accepted)
        return std::nullopt;
    return box.textValue().toStdString();
}

std::optional<std::string> QtZelkorView::RunFileDialog(const std::string& title) {
    const QString path =
        QFileDialog::getOpenFileName(this, QString::fromStdString(title), QString(),
                                     "Firmware images (*.bin *.BIN);;All files (*)");
    // An empty path means the operator cancelled the file dialog.
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

void QtZelkorView::dragEnterEvent(QDragEnterEvent* event) {
    // Accepting the enter event is what allows the drop. Drags of several files or of a non-local
    // file are refused here already.
    if (!DraggedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void QtZelkorView::dropEvent(QDropEvent* event) {
    const QString path = DraggedFile(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    if (m_input != nullptr)
        m_input->OnFileDropped(path.toStdString());
}

void QtZelkorView::EndDialog(int result) {
    // m_ending marks closing as the logic's own, so closeEvent accepts any close from now on
    // instead of turning it into a cancel.
    m_ending = true;
    done(result);
}

void QtZelkorView::RequestPump(std::uint32_t delayMs) {
    if (delayMs == 0) {
        // One queued call is enough however many messages were posted before it runs.
        if (m_pumpQueued.exchange(true))
            return;
        QMetaObject::invokeMethod(
            this, [this] { Pump(); }, Qt::QueuedConnection);
        return;
    }
    // Queued first, so the timer is made on the window's thread whatever thread asked.
    QMetaObject::invokeMethod(
        this,
        [this, delayMs] {
            QTimer::singleShot(static_cast<int>(delayMs), this, [this] {
                m_pumpQueued = true;
                Pump();
            });
        },
        Qt::QueuedConnection);
}

void QtZelkorView::Pump() {
    // The flag is cleared before the logic runs, so messages posted during OnPumpMessages queue a
    // fresh pump instead of being absorbed.
    m_pumpQueued = false;
    if (m_input != nullptr)
        m_input->OnPumpMessages();
}

// QDialog's accept path goes to OnOK instead of closing the window.
void QtZelkorView::accept() {
    if (m_input != nullptr)
        m_input->OnOK();
}

// The reject path, Escape included, becomes OnCancel, and the window stays open here.
void QtZelkorView::reject() {
    if (m_input != nullptr)
        m_input->OnCancel();
}

void QtZelkorView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // A focused, enabled button is clicked and a focused, disabled one swallows Enter. Any
        // other focus means OK.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            if (button->isEnabled())
                button->click();
        } else {
            accept();
        }
        return;
    }
    // Other keys keep QDialog's handling; Escape there ends in the reject override above.
    QDialog::keyPressEvent(event);
}

void QtZelkorView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The operator starts a download with Space or Enter as soon as the window is there.
    if (QWidget* start = Control(ctl::kStart))
        start->setFocus(Qt::OtherFocusReason);
}

void QtZelkorView::closeEvent(QCloseEvent* event) {
    if (m_ending) {
        event->accept();
        return;
    }
    // Ignoring the event keeps the window open. The close button only asks the logic to cancel,
    // and the window ends when EndDialog is called.
    event->ignore();
    if (m_input != nullptr)
        m_input->OnCancel();
}

}  // namespace uafw::qt
