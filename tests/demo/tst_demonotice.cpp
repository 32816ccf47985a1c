// The demo line: a run started by scripts/run.sh says, in "Logboek" and in the status bar, that it works against
// the local demo environment; an ordinary run shows no such line; the line is shown as plain text, one line.
#include "Controls.h"
#include "DemoNotice.h"
#include "Hoofdscherm.h"
#include "WindowTestSupport.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

namespace {

QStringList logLines(const THoofdscherm &w)
{
    const QString text = w.Logboek->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

} // namespace

class DemoNoticeWindow : public WindowTest
{
};

TEST_F(DemoNoticeWindow, DemoRunShowsTheLineInLogboekAndStatusBar)
{
    qputenv("MOLVAR_DEMO", "Demo-omgeving: SQL Server 127.0.0.1,1433");
    const auto restore = qScopeGuard([] { qunsetenv("MOLVAR_DEMO"); });
    auto w = createWindow();
    EXPECT_TRUE(logLines(*w).isEmpty());
    showWindow(*w);
    EXPECT_EQ(logLines(*w), QStringList({"Demo-omgeving: SQL Server 127.0.0.1,1433"}));
    EXPECT_EQ(w->StatusText(), "Demo-omgeving: SQL Server 127.0.0.1,1433");
    EXPECT_TRUE(m_dialogs->requests().isEmpty());
}

TEST_F(DemoNoticeWindow, TheLineStaysUntilThePointerMovesAndLogboekOpensAtItsStart)
{
    const QString notice = QStringLiteral("Demo-omgeving: SQL Server 127.0.0.1,41433 (MOLVAR_12), scriptserver "
                                          "127.0.0.1:42121, updateserver 127.0.0.1:43080");
    qputenv("MOLVAR_DEMO", notice.toUtf8());
    const auto restore = qScopeGuard([] { qunsetenv("MOLVAR_DEMO"); });
    auto w = createWindow();
    showWindow(*w);

    // The window opens under the pointer: the hint of the button beneath it does not replace the line.
    const auto pointAt = [&](QWidget *control, QPoint offset = {}) {
        QTest::mouseMove(w.get(), control->mapTo(w.get(), control->rect().center() + offset));
    };
    pointAt(w->Button4);
    EXPECT_EQ(w->StatusText(), notice);
    // Only when the pointer moves onto another control.
    pointAt(w->Button5);
    EXPECT_EQ(w->StatusText(), "Database koppelen aan de locatie");

    w->PageControl1->setCurrentWidget(w->TabLogboek);
    QCoreApplication::processEvents();
    EXPECT_EQ(w->Logboek->horizontalScrollBar()->value(), w->Logboek->horizontalScrollBar()->minimum());
    EXPECT_EQ(w->Logboek->verticalScrollBar()->value(), 0);
    EXPECT_EQ(w->Logboek->textCursor().position(), 0);
    pointAt(w->Image1); // the next window opens with no control under the pointer
}

TEST_F(DemoNoticeWindow, OrdinaryRunShowsNoLine)
{
    qunsetenv("MOLVAR_DEMO");
    auto w = createWindow();
    showWindow(*w);
    EXPECT_TRUE(logLines(*w).isEmpty());
    EXPECT_TRUE(w->StatusText().isEmpty());
}

TEST(DemoNotice, TakesOneCleanLine)
{
    const auto restore = qScopeGuard([] { qunsetenv("MOLVAR_DEMO"); });
    const struct
    {
        QByteArray value;
        QString notice;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {" Demo \r\nsecond line", "Demo"},
        {"De\tmo\x1b[31m", "Demo[31m"},
        {QByteArray(300, 'x'), QString(200, 'x')},
    };
    for (const auto &c : cases) {
        qputenv("MOLVAR_DEMO", c.value);
        EXPECT_EQ(DemoNotice(), c.notice) << c.value.toStdString();
    }
}
