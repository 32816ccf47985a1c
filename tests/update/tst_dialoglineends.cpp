// The real message dialog breaks lines where a text carries CR LF or a CR alone (the update check's texts do).
#include "AppUpdate.h"
#include "Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

TEST(DialogLineEnds, CarriageReturnsBreakTheLineInTheRealDialog)
{
    // With a responder installed the call would be answered by it and no real message box would
    // appear.
    ASSERT_FALSE(TDialogs::hasResponder());
    const std::pair<QString, QString> cases[] = {
        {NoUpdateOpenSiteText(),
         QStringLiteral("Er is geen nieuwe versie beschikbaar.\nWenst u de website te openen?")},
        {SqlScriptsRefusalText(QStringLiteral("9.0.1.5")),
         QStringLiteral("U kunt de beschikbare update momenteel niet installeren.\n\nZavik Molvar  beschikt niet over "
                        "de juiste database versie en u moet vooraf de SQL scripts uitvoeren.\n\nNoodzakelijke versie "
                        "SQL scripts: 9.0.1.5")},
    };
    for (const auto &[text, shown] : cases) {
        QString seen;
        // Queued before MessageDlg, which blocks until the box is closed. The timer fires in the
        // event loop of the box, reads its text and closes it, so seen is filled when MessageDlg
        // returns.
        QTimer::singleShot(0, [&seen] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seen = box->text();
            box->close();
        });
        TDialogs::MessageDlg(text, TMsgDlgType::Confirmation, TMsgDlgBtn::Yes | TMsgDlgBtn::No);
        // Compared as std::string so that a failure prints readable text with its line breaks.
        EXPECT_EQ(seen.toStdString(), shown.toStdString());
    }
}

} // namespace
