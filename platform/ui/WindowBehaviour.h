#pragma once

#include <QObject>

class QLineEdit;
class QWidget;

// Keyboard rule of the programs' windows: no button acts on Enter unless it has the focus. Enter (or the keypad's
// Enter) on a focused push button presses it, as Space does; anywhere else in the window Enter does nothing, so a
// window that is a dialog underneath never presses a default button of its own accord.
//
// Installed once per window, after its controls are made; push buttons added later lose their default role when
// the window is shown.
class TFocusedButtonKeys final : public QObject
{
    Q_OBJECT
public:
    static void install(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit TFocusedButtonKeys(QWidget *window);
    void clearDefaults();

    QWidget *m_window;
};

// A password field that shows every character as "*", whatever character the style would use.
void ShowPasswordAsStars(QLineEdit *edit);

// Puts a top-level window in the middle of the available area of its screen (of the primary screen when it has
// none yet). The window system's frame counts as far as it is known.
void CentreOnScreen(QWidget *window);
