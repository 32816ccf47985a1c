// The start-up benchmark's peer (bench/startup/PeerWindow.cpp) builds the same widget tree as the main window, so
// that the benchmark's comparison stays fair as the window changes; and the tree's description sees the changes
// that matter.
#include "Hoofdscherm.h"
#include "PeerWindow.h"
#include "WidgetTree.h"
#include "WindowTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <functional>

namespace {

std::string text(const QStringList &tree)
{
    return tree.join(QLatin1Char('\n')).toStdString();
}

std::unique_ptr<QDialog> shownPeer()
{
    auto peer = MakePeerWindow();
    peer->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(peer.get()));
    return peer;
}

} // namespace

class StartupPeer : public WindowTest
{
};

TEST_F(StartupPeer, BuildsTheMainWindowsTree)
{
    THoofdscherm::InitialiseApplication();
    auto window = createWindow();
    showWindow(*window);
    const QStringList windowTree = DescribeWidgetTree(*window);
    window.reset();

    const auto peer = shownPeer();
    EXPECT_EQ(text(DescribeWidgetTree(*peer)), text(windowTree));
    // Every control of the window is in the description, pages and the status bar's text among them.
    for (const char *name : {"Hoofdscherm", "TabActies", "TabInstellingen", "TabLogboek", "TabType", "Button14",
                             "P_SQLVINGERAFDRUK", "BrowseButton", "SimpleText", "Image1"})
        EXPECT_TRUE(windowTree.filter(QRegularExpression(QStringLiteral("^ *Q\\w+ %1 ").arg(name))).size() == 1)
            << name;
}

TEST_F(StartupPeer, DescriptionSeesWhatMakesTheTree)
{
    const std::vector<std::pair<const char *, std::function<void(QDialog &)>>> changes {
        {"caption",
         [](QDialog &w) {
             w.findChild<QPushButton *>("Button4")->setText(QStringLiteral("X"));
         }},
        {"hint",
         [](QDialog &w) {
             w.findChild<QPushButton *>("Button5")->setToolTip(QString());
         }},
        {"font",
         [](QDialog &w) {
             w.findChild<QLabel *>("Label1")->setFont(QFont(QStringLiteral("Calibri"), 10));
         }},
        {"picture",
         [](QDialog &w) {
             w.findChild<QLabel *>("Image2")->setPixmap(QPixmap(32, 32));
         }},
        {"place",
         [](QDialog &w) {
             w.findChild<QPushButton *>("Button1")->move(0, 0);
         }},
        {"extra control",
         [](QDialog &w) {
             new QLabel(w.findChild<QWidget *>("TabType"));
         }},
        {"state",
         [](QDialog &w) {
             w.findChild<QPushButton *>("Button3")->setEnabled(false);
         }},
    };
    const auto peer = shownPeer();
    const QStringList before = DescribeWidgetTree(*peer);
    for (const auto &[what, change] : changes) {
        const auto changed = shownPeer();
        change(*changed);
        EXPECT_NE(DescribeWidgetTree(*changed), before) << what;
    }
}
