/*
 * Turns each request for a message, an error box or a file or folder dialog into a TDialogRequest,
 * then lets the responder answer it or, when none is set, shows the Qt window. Message texts pass
 * through VisibleText before that choice, so a responder receives the text as the operator would
 * see it. The responder and the application title are state of the whole process, kept in
 * function-local statics without a lock. Exceptions take the path HandleException,
 * ExceptionMessage, ShowException. The table kButtons links the service's buttons to Qt's roles
 * and settles their order wherever a set of buttons is walked through.
 */
#include "Dialogs.h"

#include "MolvarError.h"
#include "PeerText.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <array>
#include <cstdlib>
#include <cstring>

#if QT_CONFIG(xcb)
#include <QGuiApplication>
#include <xcb/xcb.h>
#endif
#include <utility>

namespace {

// Made at the first call, so code that runs during static initialisation finds it constructed. An
// empty function means that the real dialogs are shown.
TDialogResponder &responder()
{
    static TDialogResponder current;
    return current;
}

QString &applicationTitle()
{
    static QString title;
    return title;
}

// A button of the service with the role under which Qt gets it. The place of its row in kButtons
// also decides the default button when a dialog has neither OK nor Yes.
struct ButtonInfo
{
    TMsgDlgBtn button;
    QMessageBox::ButtonRole role;
};

// The order in which the buttons stand in a dialog.
constexpr std::array<ButtonInfo, 12> kButtons {{
    {TMsgDlgBtn::Yes, QMessageBox::YesRole},
    {TMsgDlgBtn::No, QMessageBox::NoRole},
    {TMsgDlgBtn::OK, QMessageBox::AcceptRole},
    {TMsgDlgBtn::Cancel, QMessageBox::RejectRole},
    {TMsgDlgBtn::Abort, QMessageBox::RejectRole},
    {TMsgDlgBtn::Retry, QMessageBox::AcceptRole},
    {TMsgDlgBtn::Ignore, QMessageBox::AcceptRole},
    {TMsgDlgBtn::All, QMessageBox::YesRole},
    {TMsgDlgBtn::NoToAll, QMessageBox::NoRole},
    {TMsgDlgBtn::YesToAll, QMessageBox::YesRole},
    {TMsgDlgBtn::Help, QMessageBox::HelpRole},
    {TMsgDlgBtn::Close, QMessageBox::RejectRole},
}};

// Escape presses Cancel when there is one, else No, else OK, else Close; without any of them Escape does nothing.
// The close box (or the window system closing the dialog) gives no button: the dialog was closed without an
// answer.
TMsgDlgBtn escapeButton(TMsgDlgButtons buttons)
{
    // The list is in order of preference: Yes, No and Cancel give Cancel, Yes and No give No.
    // Abort, Retry and Ignore match nothing and give None.
    for (TMsgDlgBtn b : {TMsgDlgBtn::Cancel, TMsgDlgBtn::No, TMsgDlgBtn::OK, TMsgDlgBtn::Close})
        if (buttons.testFlag(b))
            return b;
    return TMsgDlgBtn::None;
}

// Without an explicit choice OK is the default, else Yes, else the first button.
TMsgDlgBtn defaultButtonOf(TMsgDlgButtons buttons, TMsgDlgBtn requested)
{
    // A requested button that the dialog lacks is passed over: Cancel requested for Yes and No
    // gives Yes.
    if (requested != TMsgDlgBtn::None && buttons.testFlag(requested))
        return requested;
    if (buttons.testFlag(TMsgDlgBtn::OK))
        return TMsgDlgBtn::OK;
    if (buttons.testFlag(TMsgDlgBtn::Yes))
        return TMsgDlgBtn::Yes;
    // Table order counts here, not the order in which the caller combined the flags: Retry with
    // Cancel gives Cancel, whose row comes first.
    for (const ButtonInfo &info : kButtons)
        if (buttons.testFlag(info.button))
            return info.button;
    return TMsgDlgBtn::None;
}

QMessageBox::Icon qtIcon(TMsgBoxIcon icon)
{
    switch (icon) {
    case TMsgBoxIcon::Stop:
        return QMessageBox::Critical;
    case TMsgBoxIcon::Question:
        return QMessageBox::Question;
    case TMsgBoxIcon::Exclamation:
        return QMessageBox::Warning;
    case TMsgBoxIcon::Information:
        return QMessageBox::Information;
    // Listed instead of a default label, so that a compiler can warn when an icon is added to the
    // enumeration but not here.
    case TMsgBoxIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

TMsgBoxIcon iconOf(TMsgDlgType type)
{
    switch (type) {
    case TMsgDlgType::Warning:
        return TMsgBoxIcon::Exclamation;
    case TMsgDlgType::Error:
        return TMsgBoxIcon::Stop;
    case TMsgDlgType::Information:
        return TMsgBoxIcon::Information;
    case TMsgDlgType::Confirmation:
        return TMsgBoxIcon::Question;
    }
    return TMsgBoxIcon::None;
}

// A modal dialog goes before the active window, so that a new dialog stands over the one that
// already blocks the program. The result is null when the program has no active window; the dialog
// then has no parent.
QWidget *activeOwner()
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

// Qt gives a window whose title is empty the program's name in its title bar (on X, in _NET_WM_NAME); a box
// whose caption is empty must show an empty title bar, so the name is taken out again once the window stands.
void clearTitleBar(QWidget &window)
{
#if QT_CONFIG(xcb)
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return; // other window systems show an empty title as it is
    xcb_connection_t *connection = x11->connection();
    // Asks the X server for the number of a name and waits for the reply. The reply is null on an
    // error, which becomes XCB_ATOM_NONE; otherwise it is memory that the caller must release with
    // free.
    auto atom = [connection](const char *name) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    };
    const xcb_atom_t netWmName = atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    if (netWmName == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE)
        return;
    // Writes a value of zero bytes, for which no data pointer is needed. The property stays
    // present but empty; if it were removed, a window manager could fall back on the older
    // WM_NAME.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window.winId()), netWmName, utf8, 8, 0,
                        nullptr);
    // xcb buffers its requests; without the flush the change could wait until something else is
    // sent.
    xcb_flush(connection);
#else
    Q_UNUSED(window);
#endif
}

// The message box of the service: closing it without pressing a button is told apart from pressing the
// Escape button, and Escape does nothing when the dialog has no button for it.
class TMessageBox final : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

    // Must be set before exec, together with setEscapeButton, because keyPressEvent decides by it
    // whether Escape may reach QMessageBox.
    bool hasEscapeButton = false;
    bool closedWithoutAnswer() const { return m_closed; }

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        if (windowTitle().isEmpty())
            clearTitleBar(*this);
    }

    void closeEvent(QCloseEvent *event) override
    {
        // No button has been clicked when the close box, the window system or a call of close(),
        // as in TQuitSignals::closeStep, ends the dialog.
        if (!clickedButton()) {
            // Not through a button: the dialog ends without an answer (a message box would otherwise refuse to
            // close without an escape button, or report that button as pressed).
            m_closed = true;
            QDialog::closeEvent(event);
            return;
        }
        QMessageBox::closeEvent(event);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        // Qt looks for an escape button itself when none was set: with Abort, Retry and Ignore it
        // would take Abort, the only one with the reject role. Stopping the key here prevents
        // that, and accepting it keeps it from travelling on to a parent.
        if (!hasEscapeButton && event->matches(QKeySequence::Cancel)) {
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }

private:
    bool m_closed = false;
};

// Shows the box and blocks until it is closed. The buttons carry captions of our own and not Qt's
// standard codes, so a list of pairs leads from the clicked widget back to its TMsgDlgBtn.
TMsgDlgBtn showMessageBox(const TDialogRequest &request, QWidget *owner)
{
    TMessageBox box(owner);
    box.setWindowTitle(request.title);
    // Line ends as the texts carry them (CR LF, or a CR alone) break the line here as well.
    box.setText(QString(request.text).replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n'));
    // By default Qt guesses the format, and a message that looks like HTML would be rendered as
    // markup instead of shown literally.
    box.setTextFormat(Qt::PlainText);
    box.setIcon(qtIcon(request.icon));
    if (request.topMost)
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);

    QList<std::pair<QAbstractButton *, TMsgDlgBtn>> added;
    // An empty set becomes OK before the default and Escape buttons are worked out, so both are
    // then OK as well. A responder does not see this substitution: its request still holds the
    // empty set.
    const TMsgDlgButtons buttons = request.buttons ? request.buttons : TMsgDlgButtons(TMsgDlgBtn::OK);
    const TMsgDlgBtn def = defaultButtonOf(buttons, request.defaultButton);
    const TMsgDlgBtn esc = escapeButton(buttons);
    for (const ButtonInfo &info : kButtons) {
        if (!buttons.testFlag(info.button))
            continue;
        QPushButton *pb = box.addButton(TDialogs::Caption(info.button), info.role);
        added.append({pb, info.button});
        if (info.button == def)
            box.setDefaultButton(pb);
        // When esc is None no row of the table equals it, and hasEscapeButton stays false.
        if (info.button == esc) {
            box.setEscapeButton(pb);
            box.hasEscapeButton = true;
        }
    }
    box.exec();
    if (box.closedWithoutAnswer())
        return TMsgDlgBtn::None;
    QAbstractButton *clicked = box.clickedButton();
    for (const auto &[widget, button] : added)
        if (widget == clicked)
            return button;
    // Reached when the dialog ended without a click and without a close event, for instance by a
    // direct call of done(); the clicked button is then null and matches no pair.
    return TMsgDlgBtn::None;
}

// Call only while a responder is set: calling an empty std::function throws
// std::bad_function_call.
TDialogAnswer ask(const TDialogRequest &request)
{
    // A copy, so that a responder may replace itself while it answers.
    TDialogResponder current = responder();
    return current(request);
}

QString withDefaultExt(const QString &path, const QString &defaultExt)
{
    if (path.isEmpty() || defaultExt.isEmpty())
        return path;
    // Only the part after the last slash is examined, so a dot in a folder name does not count:
    // with "txt", "/data.old/lijst" becomes "/data.old/lijst.txt". Any dot in the name itself
    // leaves it unchanged, as in "lijst.csv" or ".lijst".
    const QString name = path.section(QLatin1Char('/'), -1);
    if (name.contains(QLatin1Char('.')))
        return path;
    return path + QLatin1Char('.') + defaultExt;
}

QString runFileDialog(const TDialogRequest &request)
{
    // The responder's path follows the same extension rule as one from the real dialog, so both
    // routes give the caller the same name. An answer that is not accepted gives an empty text,
    // whatever path it holds.
    if (responder()) {
        const TDialogAnswer answer = ask(request);
        return answer.accepted ? withDefaultExt(answer.path, request.defaultExt) : QString();
    }
    QFileDialog dialog(activeOwner(), request.title, request.initialDir);
    dialog.setAcceptMode(request.kind == TDialogRequest::Kind::SaveFile ? QFileDialog::AcceptSave
                                                                        : QFileDialog::AcceptOpen);
    // Neither asks before overwriting nor insists on an existing file: the caller meets what the name holds.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    const QStringList filters = TDialogs::NameFilters(request.filter);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(request.defaultExt);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    // A name to which the dialog itself added the default suffix contains a dot by now, so it does
    // not get a second one.
    return withDefaultExt(dialog.selectedFiles().constFirst(), request.defaultExt);
}

} // namespace

TMsgDlgBtn TDialogs::MessageDlg(const QString &text, TMsgDlgType type, TMsgDlgButtons buttons, TMsgDlgBtn defaultButton)
{
    TDialogRequest request;
    request.kind = TDialogRequest::Kind::Message;
    request.type = type;
    request.icon = iconOf(type);
    request.title = Title(type);
    request.text = VisibleText(text); // a server's message is shown, never turned around by a bidi control
    request.buttons = buttons;
    // Resolved before the responder is asked, so it receives the actual default: OK and Cancel
    // without a choice arrive with OK.
    request.defaultButton = defaultButtonOf(buttons, defaultButton);
    if (responder())
        return ask(request).button;
    return showMessageBox(request, activeOwner());
}

TMsgDlgBtn TDialogs::MessageBox(const QString &text, const QString &title, TMsgBoxIcon icon, TMsgDlgButtons buttons,
                                bool topMost, TMsgDlgBtn defaultButton)
{
    TDialogRequest request;
    request.kind = TDialogRequest::Kind::MessageBox;
    request.icon = icon;
    request.title = title;
    request.text = VisibleText(text); // a server's message is shown, never turned around by a bidi control
    request.buttons = buttons;
    request.defaultButton = defaultButtonOf(buttons, defaultButton);
    request.topMost = topMost;
    if (responder())
        return ask(request).button;
    // Without an owner the box belongs to no window, yet exec still makes it modal for the whole
    // application.
    return showMessageBox(request, nullptr);
}

QString TDialogs::ApplicationErrorText(const QString &message)
{
    // Compares character codes: "Fout" gets a full stop, while "Stop!" does not, since "!" (0x21)
    // lies below "." (0x2E). A question mark (0x3F) lies above it and gets one too. The check for
    // empty text must come first, because back() needs a character.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void TDialogs::setApplicationTitle(const QString &title)
{
    applicationTitle() = title;
}

QString TDialogs::ApplicationTitle()
{
    return applicationTitle().isEmpty() ? QCoreApplication::applicationName() : applicationTitle();
}

void TDialogs::ShowException(const QString &message)
{
    TDialogRequest request;
    request.kind = TDialogRequest::Kind::ApplicationError;
    request.icon = TMsgBoxIcon::Stop;
    request.title = ApplicationTitle();
    // The full stop is decided on the raw last character, before VisibleText writes controls out.
    // A message ending in the control character 0x07 gets none, though its visible form ends in
    // the digit 7.
    request.text = VisibleText(ApplicationErrorText(message));
    request.buttons = TMsgDlgBtn::OK;
    request.defaultButton = TMsgDlgBtn::OK;
    if (responder()) {
        ask(request);
        return;
    }
    showMessageBox(request, activeOwner());
}

// Rethrows the error to find its type, as an exception_ptr cannot be inspected directly. The
// pointer must not be null; HandleException checks that. The catch clauses are tried from top to
// bottom, so the program's own error type stands before the general one.
QString TDialogs::ExceptionMessage(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EMolvarError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        // For thrown values of other types, such as an int, which carry no text that could be read
        // here.
        return QStringLiteral("Onbekende fout");
    }
}

void TDialogs::HandleException(std::exception_ptr error)
{
    if (error)
        ShowException(ExceptionMessage(error));
}

namespace {

TDialogRequest fileRequest(TDialogRequest::Kind kind, const QString &title, const QString &initialDir,
                           const QString &filter, const QString &defaultExt, const QString &fileName)
{
    TDialogRequest request;
    request.kind = kind;
    request.title = title;
    request.initialDir = initialDir;
    request.filter = filter;
    request.defaultExt = defaultExt;
    request.fileName = fileName;
    return request;
}

} // namespace

QString TDialogs::OpenFileName(const QString &title, const QString &initialDir, const QString &filter,
                               const QString &defaultExt, const QString &fileName)
{
    return runFileDialog(fileRequest(TDialogRequest::Kind::OpenFile, title, initialDir, filter, defaultExt, fileName));
}

QString TDialogs::SaveFileName(const QString &title, const QString &initialDir, const QString &filter,
                               const QString &defaultExt, const QString &fileName)
{
    return runFileDialog(fileRequest(TDialogRequest::Kind::SaveFile, title, initialDir, filter, defaultExt, fileName));
}

// Does not go through runFileDialog, since that would add a default extension, which a folder has
// no use for. Cancelling gives an empty text on both routes.
QString TDialogs::SelectDirectory(const QString &title, const QString &initialDir)
{
    TDialogRequest request;
    request.kind = TDialogRequest::Kind::Folder;
    request.title = title;
    request.initialDir = initialDir;
    if (responder()) {
        const TDialogAnswer answer = ask(request);
        return answer.accepted ? answer.path : QString();
    }
    return QFileDialog::getExistingDirectory(activeOwner(), title, initialDir);
}

QString TDialogs::Title(TMsgDlgType type)
{
    switch (type) {
    case TMsgDlgType::Warning:
        return QStringLiteral("Molvar® waarschuwing");
    case TMsgDlgType::Error:
        return QStringLiteral("Molvar® fout");
    case TMsgDlgType::Information:
        return QStringLiteral("Molvar® informatie");
    case TMsgDlgType::Confirmation:
        return QStringLiteral("Molvar® bevestiging");
    }
    return {};
}

// The letter after "&" is the button's shortcut key. No uses N, so NoToAll uses the E, and the two
// can stand in one dialog without sharing a key.
QString TDialogs::Caption(TMsgDlgBtn button)
{
    switch (button) {
    case TMsgDlgBtn::Yes:
        return QStringLiteral("&Ja");
    case TMsgDlgBtn::No:
        return QStringLiteral("&Nee");
    case TMsgDlgBtn::OK:
        return QStringLiteral("OK");
    case TMsgDlgBtn::Cancel:
        return QStringLiteral("Cancel");
    case TMsgDlgBtn::Abort:
        return QStringLiteral("&Afbreken");
    case TMsgDlgBtn::Retry:
        return QStringLiteral("&Herhaal");
    case TMsgDlgBtn::Ignore:
        return QStringLiteral("&Negeer");
    case TMsgDlgBtn::All:
        return QStringLiteral("&Alles");
    case TMsgDlgBtn::NoToAll:
        return QStringLiteral("N&ee op alles");
    case TMsgDlgBtn::YesToAll:
        return QStringLiteral("Ja op &alles");
    case TMsgDlgBtn::Help:
        return QStringLiteral("&Help");
    case TMsgDlgBtn::Close:
        return QStringLiteral("&Sluiten");
    case TMsgDlgBtn::None:
        break;
    }
    return {};
}

QStringList TDialogs::NameFilters(const QString &filter)
{
    QStringList result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    // Takes the parts two at a time: "Tekst|*.txt;*.log|Alles|*.*" gives "Tekst (*.txt *.log)" and
    // "Alles (*)". A last description without a mask is dropped. An empty filter splits into one
    // empty part, so the list stays empty and runFileDialog sets no filters.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList masks = parts.at(i + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // "*.*" means every file on the original platform; here it would match only names with a dot.
        for (QString &mask : masks)
            if (mask.trimmed() == QLatin1String("*.*"))
                mask = QStringLiteral("*");
        result.append(parts.at(i) + QStringLiteral(" (") + masks.join(QLatin1Char(' ')) + QLatin1Char(')'));
    }
    return result;
}

void TDialogs::setResponder(TDialogResponder r)
{
    // Setting an empty function has the same effect as clearResponder.
    responder() = std::move(r);
}

void TDialogs::clearResponder()
{
    responder() = nullptr;
}

bool TDialogs::hasResponder()
{
    return static_cast<bool>(responder());
}
