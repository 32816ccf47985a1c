#pragma once

#include <QObject>
#include <QPoint>
#include <QString>

#include <optional>

// Receiver of the application's events; only the hint event is used. The application's hint is the status
// tip of the control under the mouse pointer (empty when that control has none); OnHint is emitted whenever
// it changes.
class TApplicationEvents final : public QObject
{
    Q_OBJECT
public:
    explicit TApplicationEvents(QObject *owner = nullptr);
    ~TApplicationEvents() override;

    QString Hint() const { return m_hint; }
    // Where the mouse pointer was last seen on the screen, from the pointer events of any window of the
    // program; empty until the first one arrives.
    std::optional<QPoint> PointerPosition() const { return m_pointer; }

signals:
    void OnHint();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString m_hint;
    std::optional<QPoint> m_pointer;
};
