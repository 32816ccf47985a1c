#pragma once

#include <QFlags>
#include <QList>
#include <QString>
#include <exception>
#include <functional>

class QWidget;

// The four kinds of operator message dialog.
enum class TMsgDlgType { Warning, Error, Information, Confirmation };

// Buttons of a message dialog or message box; a dialog returns the one that was pressed. None means the dialog
// was closed without an answer (its close box, the window system, or the program ending it); Escape is not that:
// it presses the dialog's Cancel button, else No, else OK, else Close, and does nothing without any of them.
enum class TMsgDlgBtn : unsigned {
    None = 0,
    Yes = 1u << 0,
    No = 1u << 1,
    OK = 1u << 2,
    Cancel = 1u << 3,
    Abort = 1u << 4,
    Retry = 1u << 5,
    Ignore = 1u << 6,
    All = 1u << 7,
    NoToAll = 1u << 8,
    YesToAll = 1u << 9,
    Help = 1u << 10,
    Close = 1u << 11,
};
using TMsgDlgButtons = QFlags<TMsgDlgBtn>;
Q_DECLARE_OPERATORS_FOR_FLAGS(TMsgDlgButtons)

// Icon of a plain system message box.
enum class TMsgBoxIcon { None, Stop, Question, Exclamation, Information };

// One dialog as the service was asked to show it. Tests receive these through a responder.
struct TDialogRequest
{
    enum class Kind { Message, MessageBox, ApplicationError, OpenFile, SaveFile, Folder };

    Kind kind = Kind::Message;
    TMsgDlgType type = TMsgDlgType::Information; // Message only
    TMsgBoxIcon icon = TMsgBoxIcon::None;
    QString title;
    QString text;
    TMsgDlgButtons buttons;
    TMsgDlgBtn defaultButton = TMsgDlgBtn::None;
    bool topMost = false;
    // File and folder dialogs
    QString initialDir;
    QString filter; // "Description|*.ext|Description|*.*"
    QString defaultExt;
    QString fileName;
};

// What a responder answers: the button pressed, or for file and folder dialogs whether a path was chosen.
struct TDialogAnswer
{
    TMsgDlgBtn button = TMsgDlgBtn::None;
    bool accepted = false;
    QString path;

    static TDialogAnswer Button(TMsgDlgBtn b) { return {b, true, {}}; }
    static TDialogAnswer Path(const QString &p) { return {TMsgDlgBtn::OK, true, p}; }
    static TDialogAnswer Cancelled() { return {TMsgDlgBtn::Cancel, false, {}}; }
};

using TDialogResponder = std::function<TDialogAnswer(const TDialogRequest &)>;

// The one service through which every message dialog, system message box and file or folder dialog of the
// programs is shown. Without a responder it shows the real Qt dialog; with one, the responder answers
// instead and no window appears.
class TDialogs final
{
public:
    TDialogs() = delete;

    // Modal message dialog over the active window with the kind's title and icon.
    static TMsgDlgBtn MessageDlg(const QString &text, TMsgDlgType type, TMsgDlgButtons buttons,
                                 TMsgDlgBtn defaultButton = TMsgDlgBtn::None);
    // Plain system message box without owner window; title, icon and buttons as given.
    static TMsgDlgBtn MessageBox(const QString &text, const QString &title, TMsgBoxIcon icon, TMsgDlgButtons buttons,
                                 bool topMost = false, TMsgDlgBtn defaultButton = TMsgDlgBtn::None);

    // The application's title, used as the title of the application's error box. Kept here rather than as
    // Qt's application display name, which the window system would append to every window's title.
    static void setApplicationTitle(const QString &title);
    static QString ApplicationTitle();

    // The application's error box: application title, stop icon, OK, the text with a full stop added by
    // ApplicationErrorText.
    static void ShowException(const QString &message);
    // Shows the error behind an exception pointer in the application's error box.
    static void HandleException(std::exception_ptr error);
    // The message text of an exception of any kind.
    static QString ExceptionMessage(std::exception_ptr error);
    // A full stop is added when the text's last character has a higher code than the full stop.
    static QString ApplicationErrorText(const QString &message);

    // File and folder dialogs: the chosen path, or an empty text when cancelled.
    static QString OpenFileName(const QString &title, const QString &initialDir, const QString &filter,
                                const QString &defaultExt, const QString &fileName = {});
    static QString SaveFileName(const QString &title, const QString &initialDir, const QString &filter,
                                const QString &defaultExt, const QString &fileName = {});
    static QString SelectDirectory(const QString &title, const QString &initialDir);

    static QString Title(TMsgDlgType type);
    static QString Caption(TMsgDlgBtn button);
    // A "desc|mask|desc|mask" filter as a Qt name filter list ("desc (mask)"); "*.*" becomes "*", which matches
    // every file as "*.*" does on the original platform.
    static QStringList NameFilters(const QString &filter);

    // Test seam: while a responder is set, no real dialog is shown.
    static void setResponder(TDialogResponder responder);
    static void clearResponder();
    static bool hasResponder();
};
