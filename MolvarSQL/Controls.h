#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QWidget>

class QLineEdit;
class QToolButton;

// A folder field with a browse button; the button (or Alt+Down in the text) opens the folder picker of the
// dialog service.
class TDirectoryEdit final : public QWidget
{
    Q_OBJECT
public:
    explicit TDirectoryEdit(QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);

    QLineEdit *Edit() const { return m_edit; }
    QToolButton *BrowseButton() const { return m_button; }

    QString DialogTitle() const { return m_dialogTitle; }
    void setDialogTitle(const QString &title) { m_dialogTitle = title; }

    // Shows the folder picker, starting in the folder the field names when it exists; a chosen folder
    // replaces the text.
    void Browse();

signals:
    void textChanged(const QString &text);

private:
    QLineEdit *m_edit;
    QToolButton *m_button;
    QString m_dialogTitle;
};

// A multi-line text box in which Return and Enter insert no line break.
class TLogMemo final : public QPlainTextEdit
{
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;

    // Adds text as a new line at the end.
    void AddLine(const QString &line);
    // Puts the cursor on the first line, at its start, so that the box shows its beginning.
    void ShowStart();

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// A status bar that shows one simple text, readable by assistive tools as it changes.
class TSimpleStatusBar final : public QStatusBar
{
    Q_OBJECT
public:
    explicit TSimpleStatusBar(QWidget *parent = nullptr);

    QString SimpleText() const;
    void setSimpleText(const QString &text);

signals:
    // Every new text, as it is shown.
    void simpleTextChanged(const QString &text);

private:
    QLabel *m_label;
};
