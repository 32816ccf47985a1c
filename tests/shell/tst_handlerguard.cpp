// A handler that meets an error other than the database layer's (here: the dialog service failing) ends in the
// application's error box, with the application title and the full-stop rule, and the window stays usable.
#include "Controls.h"
#include "Dialogs.h"
#include "Hoofdscherm.h"
#include "WindowTestSupport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <stdexcept>

namespace {

class HandlerGuard : public WindowTest
{
};

TEST_F(HandlerGuard, NonDatabaseErrorGoesToTheApplicationErrorBoxAndTheWindowStaysUsable)
{
    THoofdscherm::InitialiseApplication();
    auto w = createWindow();
    showWindow(*w);
    w->LocatieDatabase->setText(programFolder() + "Databases");

    struct Case
    {
        const char *name;
        // Kept as a function so that the press happens inside the loop, after the failing handler
        // for its row is in place.
        std::function<void()> press;
        // The kind of dialog the press asks for first; only a request of this kind throws.
        TDialogRequest::Kind failingKind;
    };
    const Case cases[] = {
        {"NIEUWE DATABASE AANMAKEN", [&] { w->Button4->click(); }, TDialogRequest::Kind::Message},
        {"KOPPELEN DATABASE", [&] { w->Button5->click(); }, TDialogRequest::Kind::Message},
        {"folder picker", [&] { w->LocatieDatabase->BrowseButton()->click(); }, TDialogRequest::Kind::Folder},
    };
    for (const Case &c : cases) {
        m_dialogs->clear();
        TDialogRequest::Kind failing = c.failingKind;
        m_dialogs->setUnansweredHandler([&failing](const TDialogRequest &request) -> TDialogAnswer {
            // The error box arrives here too, but as ApplicationError, so it gets OK. Throwing for
            // every kind would make the box that reports the error fail as well.
            if (request.kind == failing)
                throw std::runtime_error("Het dialoogvenster kon niet getoond worden");
            return TDialogAnswer::Button(TMsgDlgBtn::OK);
        });
        c.press();
        // The request that threw is recorded too, at index 0, which puts the error box at index 1.
        // Stopping here on another count keeps at(1) within the list.
        ASSERT_EQ(m_dialogs->requests().size(), 2) << c.name;
        const TDialogRequest &box = m_dialogs->requests().at(1);
        EXPECT_EQ(box.kind, TDialogRequest::Kind::ApplicationError) << c.name;
        EXPECT_EQ(box.title, "Zavik Molvar® SQL Server Configuratie");
        EXPECT_EQ(box.icon, TMsgBoxIcon::Stop);
        // The thrown text ends in "worden" without a full stop; the box shows "worden."
        EXPECT_EQ(box.text, "Het dialoogvenster kon niet getoond worden.");
    }

    // Usable afterwards: the next press runs as usual.
    m_dialogs->clear();
    // Replaces the handler of the last round, which refers to a variable that ended with the loop
    // body. A dialog without a queued answer now fails the test.
    m_dialogs->setUnansweredHandler([](const TDialogRequest &request) {
        ADD_FAILURE() << "unexpected dialog: " << TScriptedDialogs::describe(request).toStdString();
        return TDialogAnswer::Cancelled();
    });
    m_dialogs->answer(TMsgDlgBtn::OK);
    w->Button4->click();
    // One request means the queued OK answered the ZOS ID warning and no error box followed.
    ASSERT_EQ(m_dialogs->requests().size(), 1);
    EXPECT_EQ(m_dialogs->requests().constFirst().text, "Voer een geldige ZOS ID in en probeer opnieuw");
    EXPECT_TRUE(w->isVisible());
}

} // namespace
