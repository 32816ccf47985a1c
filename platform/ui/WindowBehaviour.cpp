#include "WindowBehaviour.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

namespace {

bool isEnter(const QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
}

// The style of one field, asking its own base style for everything but the password character.
class TStarPasswordStyle final : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

TFocusedButtonKeys::TFocusedButtonKeys(QWidget *window)
    : QObject(window)
    , m_window(window)
{ }

void TFocusedButtonKeys::install(QWidget *window)
{
    auto *keys = new TFocusedButtonKeys(window);
    keys->setObjectName(QStringLiteral("FocusedButtonKeys"));
    keys->clearDefaults();
    window->installEventFilter(keys);
}

void TFocusedButtonKeys::clearDefaults()
{
    for (QPushButton *button : m_window->findChildren<QPushButton *>()) {
        // A button of a window inside this one (a dialog owned by it) keeps its own rules.
        if (button->window() != m_window)
            continue;
        button->setAutoDefault(false);
        button->setDefault(false);
    }
}

bool TFocusedButtonKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return false;
    if (event->type() == QEvent::Show) {
        clearDefaults();
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (!isEnter(key))
        return false;
    // A key that reaches the window was not taken by the control that has the focus.
    auto *button = qobject_cast<QPushButton *>(QApplication::focusWidget());
    if (button && button->window() == m_window && button->isEnabled() && button->isVisible() && !key->isAutoRepeat())
        button->click();
    key->accept();
    return true;
}

void ShowPasswordAsStars(QLineEdit *edit)
{
    auto *style = new TStarPasswordStyle;
    style->setParent(edit);
    edit->setStyle(style);
    edit->setEchoMode(QLineEdit::Password);
}

void CentreOnScreen(QWidget *window)
{
    QScreen *screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame is as large as the client area while the window system has not told its size yet.
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    const QSize outer = frame.size().expandedTo(client.size());
    const QPoint frameTopLeft(area.x() + (area.width() - outer.width()) / 2,
                              area.y() + (area.height() - outer.height()) / 2);
    window->setGeometry(QRect(frameTopLeft + (client.topLeft() - frame.topLeft()), client.size()));
}
