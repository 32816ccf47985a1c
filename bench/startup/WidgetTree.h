#pragma once

// A window's widget tree as text, one line per widget: its Qt class (a class of the program's own counts as the
// Qt class it is made from), object name, place, and what makes it cost what it costs to make and paint: texts,
// tips, fonts set on it, pictures and their sizes, layouts, states. The contents of text fields (settings) and the
// window's title and place on the screen (logic) are left out. Two windows whose lines are equal build the same tree.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QStringList>
#include <QTabWidget>
#include <QWidget>

namespace widget_tree {

inline QString qtClass(const QObject &object)
{
    const QMetaObject *meta = object.metaObject();
    while (meta && !QByteArray(meta->className()).startsWith('Q'))
        meta = meta->superClass();
    return meta ? QString::fromLatin1(meta->className()) : QStringLiteral("?");
}

inline QString sizes(const QIcon &icon)
{
    QStringList list;
    for (const QSize &size : icon.availableSizes())
        list << QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    return list.join(QLatin1Char(','));
}

inline void describe(const QWidget &w, int depth, bool top, QStringList &lines)
{
    QString line = QString(2 * depth, QLatin1Char(' ')) + qtClass(w) + QLatin1Char(' ') + w.objectName();
    const auto add = [&line](const char *name, const QString &value) {
        line += QStringLiteral(" %1=\"%2\"").arg(QLatin1String(name), value);
    };
    const QRect g = w.geometry();
    // A window's place on the screen is the window system's; its size is the tree's.
    add("geometry",
        top ? QStringLiteral("%1x%2").arg(g.width()).arg(g.height())
            : QStringLiteral("%1,%2 %3x%4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()));
    if (w.minimumSize() != QSize(0, 0) || w.maximumSize() != QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX))
        add("limits",
            QStringLiteral("%1x%2-%3x%4")
                .arg(w.minimumWidth())
                .arg(w.minimumHeight())
                .arg(w.maximumWidth())
                .arg(w.maximumHeight()));
    if (w.isHidden())
        line += QStringLiteral(" hidden");
    if (w.testAttribute(Qt::WA_Disabled))
        line += QStringLiteral(" disabled");
    if (w.testAttribute(Qt::WA_SetFont))
        add("font", w.font().toString());
    if (!w.toolTip().isEmpty())
        add("tip", w.toolTip());
    if (!w.statusTip().isEmpty())
        add("status", w.statusTip());
    if (!w.accessibleName().isEmpty())
        add("accessible", w.accessibleName());
    if (top) {
        add("flags", QString::number(int(w.windowFlags()), 16));
        add("icon", sizes(w.windowIcon()));
        add("application icon", sizes(QApplication::windowIcon()));
    }
    if (const QLayout *layout = w.layout()) {
        const QMargins m = layout->contentsMargins();
        add("layout",
            QStringLiteral("%1 %2,%3,%4,%5 %6 items, spacing %7")
                .arg(qtClass(*layout))
                .arg(m.left())
                .arg(m.top())
                .arg(m.right())
                .arg(m.bottom())
                .arg(layout->count())
                .arg(layout->spacing()));
    }
    if (const auto *button = qobject_cast<const QAbstractButton *>(&w))
        add("text", button->text());
    if (const auto *label = qobject_cast<const QLabel *>(&w)) {
        add("text", label->text());
        if (!label->pixmap().isNull())
            add("pixmap", QStringLiteral("%1x%2").arg(label->pixmap().width()).arg(label->pixmap().height()));
        if (label->hasScaledContents())
            line += QStringLiteral(" scaled");
        if (label->buddy())
            add("buddy", label->buddy()->objectName());
        add("format", QString::number(int(label->textFormat())));
    }
    if (const auto *edit = qobject_cast<const QLineEdit *>(&w))
        add("echo", QString::number(int(edit->echoMode())));
    if (const auto *combo = qobject_cast<const QComboBox *>(&w)) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        add("items", items.join(QLatin1Char('|')));
        add("current", QString::number(combo->currentIndex()));
    }
    if (const auto *tabs = qobject_cast<const QTabWidget *>(&w)) {
        QStringList pages;
        for (int i = 0; i < tabs->count(); ++i)
            pages << tabs->tabText(i);
        add("pages", pages.join(QLatin1Char('|')));
        add("current", QString::number(tabs->currentIndex()));
        add("position", QString::number(int(tabs->tabPosition())));
    }
    if (const auto *area = qobject_cast<const QAbstractScrollArea *>(&w))
        add("scroll bars",
            QStringLiteral("%1,%2")
                .arg(int(area->horizontalScrollBarPolicy()))
                .arg(int(area->verticalScrollBarPolicy())));
    if (const auto *text = qobject_cast<const QPlainTextEdit *>(&w))
        add("wrap", QString::number(int(text->lineWrapMode())));
    if (const auto *status = qobject_cast<const QStatusBar *>(&w))
        add("size grip", status->isSizeGripEnabled() ? QStringLiteral("yes") : QStringLiteral("no"));
    lines << line;
    for (const QObject *child : w.children())
        if (child->isWidgetType())
            describe(*static_cast<const QWidget *>(child), depth + 1, false, lines);
}

} // namespace widget_tree

inline QStringList DescribeWidgetTree(const QWidget &window)
{
    QStringList lines;
    widget_tree::describe(window, 0, true, lines);
    return lines;
}
