#pragma once

#include <QDateTime>
#include <QDialog>
#include <QLocale>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class THttpCli;
class TAppUpdateNotifyBox;

// The progress window of the update download: file, speed, state, elapsed and remaining time, amount received,
// and the cancel button. It exists only while the download button's click runs; sizes are formatted through
// the notification window, which lives as long as this window does.
class TAppUpdateDownloadBox final : public QDialog
{
    Q_OBJECT
public:
    explicit TAppUpdateDownloadBox(TAppUpdateNotifyBox *notifyBox, QWidget *parent = nullptr);
    ~TAppUpdateDownloadBox() override;

    TAppUpdateDownloadBox(const TAppUpdateDownloadBox &) = delete;
    TAppUpdateDownloadBox &operator=(const TAppUpdateDownloadBox &) = delete;

    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QLabel *Label4;
    QLabel *Label5;
    QLabel *Label6;
    QLabel *FileLabel;
    QLabel *SpeedLabel;
    QLabel *StatusLabel;
    QLabel *ElapsedTimeLabel;
    QLabel *RemainingTimeLabel;
    QLabel *TransferLabel;
    QProgressBar *ProgressBar1;
    QPushButton *CancelButton;
    QLabel *Image1;
    QTimer *Timer1;
    THttpCli *HttpCli1;

    // When the transfer started.
    QDateTime StartTime;
    // The maximum of the progress bar: the file's size as the server gave it.
    qint32 Maximum() const;

    // Handlers
    void HttpCli1DocData(qint64 count);
    void Timer1Timer();
    void CancelButtonClick();

    // A number of seconds as "hh:nn:ss".
    QString FormatTime(qint64 seconds) const;

protected:
    // Closing the window (close box, Escape) while the transfer runs asks to cancel it, as the cancel button does.
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    TAppUpdateNotifyBox *m_notify;
    QLocale m_timeFormatSettings;
};

// The one download window of the download that runs, or null.
extern TAppUpdateDownloadBox *AppUpdateDownloadBox;
