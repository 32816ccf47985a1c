/*
 * Shows the progress of one download and lets the user break it off. The client's DocData signal
 * moves the bar and the transfer text, while a one-second timer works out speed, elapsed and
 * remaining time from StartTime and the client's received count. The constructor starts neither
 * the timer nor a transfer, so StartTime has to be set before the timer runs. The button, the
 * window's close box and Escape share one confirmation, and the button's enabled state records
 * whether the download was already broken off.
 */
#include "AppUpdateDownload.h"

#include "AppUpdateNotify.h"
#include "Dialogs.h"
#include "HandlerGuard.h"
#include "HttpClient.h"
#include "Pictures.h"
#include "System.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

TAppUpdateDownloadBox *AppUpdateDownloadBox = nullptr;

// The notify box formats the sizes for both progress handlers, which use it unchecked, so it must
// not be null and must outlive the transfer.
TAppUpdateDownloadBox::TAppUpdateDownloadBox(TAppUpdateNotifyBox *notifyBox, QWidget *parent)
    : QDialog(parent)
    , m_notify(notifyBox)
    , m_timeFormatSettings(QLocale::system())
{
    setObjectName(QStringLiteral("AppUpdateDownloadBox"));
    setWindowTitle(QStringLiteral("Download nieuwe versie"));
    // CustomizeWindowHint drops the default decorations, leaving just those named here, without
    // minimise or maximise buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    setFixedSize(520, 250);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    auto pair = [&](int row, const char *labelName, const QString &caption, const char *valueName,
                    const QString &initial, QLabel *&label, QLabel *&value) {
        label = new QLabel(caption, this);
        label->setObjectName(QLatin1String(labelName));
        value = new QLabel(initial, this);
        value->setObjectName(QLatin1String(valueName));
        // The caption without its colon names the value for screen readers: "Status :" gives
        // "Status".
        value->setAccessibleName(QString(caption).remove(QLatin1Char(':')).trimmed());
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setBuddy(value);
        grid->addWidget(label, row, 0);
        grid->addWidget(value, row, 1);
    };
    pair(0, "Label1", QStringLiteral("Bestand:"), "FileLabel", QStringLiteral("-"), Label1, FileLabel);
    pair(1, "Label2", QStringLiteral("Snelheid:"), "SpeedLabel", QStringLiteral("0 KB/sec"), Label2, SpeedLabel);
    pair(2, "Label3", QStringLiteral("Status :"), "StatusLabel", QStringLiteral("Downloading file"), Label3,
         StatusLabel);
    pair(3, "Label4", QStringLiteral("Verstreken tijd :"), "ElapsedTimeLabel", QStringLiteral("00:00:00"), Label4,
         ElapsedTimeLabel);
    pair(4, "Label5", QStringLiteral("Resterende tijd :"), "RemainingTimeLabel", QStringLiteral("00:00:00"), Label5,
         RemainingTimeLabel);
    pair(5, "Label6", QStringLiteral("Overdracht :"), "TransferLabel", QStringLiteral("0 KB of 0 KB"), Label6,
         TransferLabel);
    grid->setColumnStretch(1, 1);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    // An empty range makes the bar a busy indicator until a real maximum is set; HttpCli1DocData
    // takes 0 as size unknown.
    ProgressBar1->setRange(0, 0);
    ProgressBar1->setMaximum(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setAccessibleName(QStringLiteral("Voortgang"));

    CancelButton = new QPushButton(QStringLiteral("AFBREKEN"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setAutoDefault(true);
    CancelButton->setDefault(true);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(PngPicture(QStringLiteral(":/images/branding.png")));
    Image1->setScaledContents(true);
    Image1->setFixedWidth(140);
    Image1->setAccessibleName(QStringLiteral("Zavik Molvar"));

    auto *left = new QVBoxLayout;
    left->addLayout(grid);
    left->addStretch();
    left->addWidget(ProgressBar1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CancelButton);
    left->addLayout(buttons);
    auto *layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addWidget(Image1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);

    HttpCli1 = new THttpCli(this);
    HttpCli1->setObjectName(QStringLiteral("HttpCli1"));

    connect(HttpCli1, &THttpCli::DocData, this, [this](qint64 count) { RunHandler([&] { HttpCli1DocData(count); }); });
    connectHandler(Timer1, &QTimer::timeout, this, &TAppUpdateDownloadBox::Timer1Timer);
    connectHandler(CancelButton, &QPushButton::clicked, this, &TAppUpdateDownloadBox::CancelButtonClick);
}

TAppUpdateDownloadBox::~TAppUpdateDownloadBox() = default;

qint32 TAppUpdateDownloadBox::Maximum() const
{
    return ProgressBar1->maximum();
}

void TAppUpdateDownloadBox::HttpCli1DocData(qint64 count)
{
    const qint64 maximum = Maximum();
    if (maximum > 0)
        TransferLabel->setText(m_notify->TransferText(count, maximum));
    // QProgressBar ignores a value outside its range, so the count is clamped, and clamped before
    // it narrows to int. With maximum 1000, a count of 1500 shows a full bar.
    ProgressBar1->setValue(int(qBound<qint64>(qint64(0), count, qint64(ProgressBar1->maximum()))));
}

QString TAppUpdateDownloadBox::FormatTime(qint64 seconds) const
{
    const qint64 s = qMax<qint64>(0, seconds);
    // Whole days drop out, which also keeps the number within int: 90061 seconds leave 3661 and
    // read 01:01:01.
    const QTime time = QTime(0, 0).addSecs(int(s % 86400));
    return m_timeFormatSettings.toString(time, QStringLiteral("hh:mm:ss"));
}

void TAppUpdateDownloadBox::Timer1Timer()
{
    const qint64 s = StartTime.msecsTo(TSystem::Now()) / 1000;
    const qint64 received = HttpCli1->RcvdCount();
    // During the first second s is 0, so the speed reads as zero instead of dividing by it.
    SpeedLabel->setText(m_notify->FormatFileSize(s > 0 ? received / s : 0) + QStringLiteral("/sec"));
    ElapsedTimeLabel->setText(FormatTime(s));
    // Assumes the average speed so far holds: 250 of 1000 bytes in 10 seconds gives 750 * 10 / 250
    // = 30 seconds. With maximum 0 the result is negative and FormatTime shows 00:00:00. Before
    // the first byte the old text stays.
    if (received > 0)
        RemainingTimeLabel->setText(FormatTime((Maximum() - received) * s / received));
}

void TAppUpdateDownloadBox::CancelButtonClick()
{
    if (TDialogs::MessageDlg(QStringLiteral("Deze software update afbreken?"), TMsgDlgType::Confirmation,
                             TMsgDlgBtn::Yes | TMsgDlgBtn::No)
        != TMsgDlgBtn::Yes)
        return;
    HttpCli1->Abort();
    HttpCli1->Close();
    // Disabled from here on, so closeEvent and reject do not ask again. The dialog itself stays
    // open.
    CancelButton->setEnabled(false);
    Timer1->stop();
    TDialogs::MessageDlg(QStringLiteral("De software update werd afgebroken."), TMsgDlgType::Error, TMsgDlgBtn::OK);
}

void TAppUpdateDownloadBox::closeEvent(QCloseEvent *event)
{
    if (HttpCli1->Busy() && CancelButton->isEnabled()) {
        // The event is refused before the question, so even a Yes only stops the download and
        // leaves the window standing.
        event->ignore();
        RunHandler([this] { CancelButtonClick(); });
        return;
    }
    // QDialog's handler calls the virtual reject(), so the override below still keeps a visible
    // window open while the client is busy.
    QDialog::closeEvent(event);
}

void TAppUpdateDownloadBox::reject()
{
    // Escape arrives here without a close event, hence the same test again. After a cancel, a
    // client that is still busy makes this do nothing until it has finished.
    if (HttpCli1->Busy()) {
        if (CancelButton->isEnabled())
            RunHandler([this] { CancelButtonClick(); });
        return;
    }
    QDialog::reject();
}
