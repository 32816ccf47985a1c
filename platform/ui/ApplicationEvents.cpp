#include "ApplicationEvents.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QMouseEvent>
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
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        // Not every enter event carries a position.
        if (const auto *pointer = dynamic_cast<const QSinglePointEvent *>(event))
            m_pointer = pointer->globalPosition().toPoint();
        break;
    default:
        break;
    }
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
