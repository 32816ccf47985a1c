#pragma once

#include <QDialog>
#include <QStringList>
#include <optional>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class TVerInfo;

// The update installer's main window. One button steps through three steps, one per click, chosen by the
// button's tag ("Tag" property): 0 backs the installed program file up into "Backups", 1 copies the new file
// over it, 2 starts it again and ends the installer. A step that fails tells why and can be tried again; the
// installed program file is replaced only after its backup was made, and is never left half-written.
class THoofdscherm final : public QDialog
{
    Q_OBJECT
public:
    // `arguments`: the command-line arguments after the program's own name; the first is the new program file.
    explicit THoofdscherm(const QStringList &arguments, QWidget *parent = nullptr);
    ~THoofdscherm() override;

    THoofdscherm(const THoofdscherm &) = delete;
    THoofdscherm &operator=(const THoofdscherm &) = delete;

    // Program start, before the window is made: the application's title (the error box) and icon.
    static void InitialiseApplication();

    // Down the left side: five captions, each with its value label in a frame.
    QFrame *Frame1;
    QFrame *Frame2;
    QFrame *Frame3;
    QFrame *Frame4;
    QFrame *Frame5;
    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QLabel *Label4;
    QLabel *Label5;
    QLabel *BackupLocatie;
    QLabel *HuidigeVersie;
    QLabel *BestandsnaamOrigineel;
    QLabel *NieuweVersie;
    QLabel *BestandsnaamNieuw;
    QProgressBar *ProgressBar1;
    QPushButton *Button1;
    QLabel *Image1;
    TVerInfo *VerInfo1;

    QString BackupFolder;
    QString TargetFile;
    QString SourceFile;

    // The step counter: Button1's tag.
    int Step() const;

    // The question asked when the window is closed before the update is installed.
    static QString StopUpdateQuestion();
    // The program is asked to end (a signal such as SIGTERM): the window then closes without that question.
    void EndWithoutAsking();

    // Handlers
    void FormCreate();
    void FormShow();
    void Button1Click();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

public slots:
    void reject() override;

private:
    QLabel *addValue(QFrame *&frame, QLabel *&caption, const char *frameName, const char *captionName,
                     const char *valueName, const QString &text, int top);
    void setValue(QLabel *label, const QString &value);
    void setStep(int step);
    QString VersionOf(const QString &file);
    // Lets pending window events run so that the window repaints.
    void ProcessMessages();
    // Shows the button again for the next click, with the keyboard focus on it.
    void ShowButton();

    void BackupStep();
    void InstallStep();
    void RestartStep();
    // Each returns the text to show when the copy could not be made.
    std::optional<QString> MakeBackup();
    std::optional<QString> InstallUpdate();
    // The refusal where the package manager owns the program files (a package install).
    static QString PackageRefusalText();
    // The progress bar between `from` and `to` while a copy runs.
    void CopyProgress(int from, int to, qint64 written, qint64 total);

    QStringList m_arguments;
    bool m_busy = false;
    bool m_centred = false;
    bool m_ending = false;
    // When the last press on the button that was passed on happened (the event's time stamp).
    std::optional<quint64> m_lastPress;
};
