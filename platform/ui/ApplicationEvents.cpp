#include "ApplicationEvents.h"

#include <QCoreApplication>
#include <QStatusTipEvent>

TApplicationEvents::TApplicationEvents(QObject *owner)
    : QObject(owner)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

TApplicationEvents::~TApplicationEvents()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool TApplicationEvents::eventFilter(QObject *watched, QEvent *event)
{
    // A widget sends its status tip when the pointer enters it and an empty one when the pointer leaves it;
    // the event then travels up to the window, so the same tip may pass here more than once.
    if (event->type() == QEvent::StatusTip) {
        const QString tip = static_cast<QStatusTipEvent *>(event)->tip();
        if (tip != m_hint) {
            m_hint = tip;
            emit OnHint();
        }
    }
    return QObject::eventFilter(watched, event);
}
