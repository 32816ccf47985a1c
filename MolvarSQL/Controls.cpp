#include "Controls.h"

#include "Dialogs.h"
#include "HandlerGuard.h"
#include "PeerText.h"

#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QToolButton>

TDirectoryEdit::TDirectoryEdit(QWidget *parent)
    : QWidget(parent)
    , m_edit(new QLineEdit(this))
    , m_button(new QToolButton(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_button);
    m_edit->setObjectName(QStringLiteral("Edit"));
    m_button->setObjectName(QStringLiteral("BrowseButton"));
    m_button->setText(QStringLiteral("…"));
    m_button->setAccessibleName(QStringLiteral("Bladeren"));
    // As in the platform's folder field the button is not a tab stop; the keyboard opens the picker with Alt+Down.
    m_button->setFocusPolicy(Qt::NoFocus);
    setFocusProxy(m_edit);
    setFocusPolicy(m_edit->focusPolicy());
    connectHandler(m_button, &QToolButton::clicked, this, &TDirectoryEdit::Browse);
    // From the keyboard: Alt+Down in the text opens the picker.
    auto *browse = new QAction(m_edit);
    browse->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Down));
    browse->setShortcutContext(Qt::WidgetShortcut);
    m_edit->addAction(browse);
    connectHandler(browse, &QAction::triggered, this, &TDirectoryEdit::Browse);
    connect(m_edit, &QLineEdit::textChanged, this, &TDirectoryEdit::textChanged);
}

QString TDirectoryEdit::text() const
{
    return m_edit->text();
}

void TDirectoryEdit::setText(const QString &text)
{
    m_edit->setText(text);
    // The end of a long path names the folder: that is the part the field shows.
    m_edit->setCursorPosition(int(text.size()));
}

void TDirectoryEdit::Browse()
{
    const QString current = text();
    const QString start = QFileInfo(current).isDir() ? current : QString();
    const QString chosen = TDialogs::SelectDirectory(m_dialogTitle, start);
    if (!chosen.isEmpty())
        setText(QDir::toNativeSeparators(chosen));
}

void TLogMemo::AddLine(const QString &line)
{
    // Lines carry what servers said (errors, company names): shown as they are, never obeyed.
    appendPlainText(VisibleText(line));
}

void TLogMemo::ShowStart()
{
    // The box shows where its cursor is, also when its page is first brought to the front.
    moveCursor(QTextCursor::Start);
    horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
    verticalScrollBar()->setValue(verticalScrollBar()->minimum());
}

void TLogMemo::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // No line break; the key goes on to the window.
        event->ignore();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

TSimpleStatusBar::TSimpleStatusBar(QWidget *parent)
    : QStatusBar(parent)
    , m_label(new QLabel(this))
{
    setSizeGripEnabled(false);
    m_label->setObjectName(QStringLiteral("SimpleText"));
    m_label->setTextFormat(Qt::PlainText);
    addWidget(m_label, 1);
}

QString TSimpleStatusBar::SimpleText() const
{
    return m_label->text();
}

void TSimpleStatusBar::setSimpleText(const QString &text)
{
    if (m_label->text() == text)
        return;
    m_label->setText(text);
    setAccessibleDescription(text);
    // Assistive tools read the bar's text as it changes.
    QAccessibleEvent event(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
    emit simpleTextChanged(text);
}
