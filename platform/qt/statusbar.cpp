/*
 * Backs the QML StatusBar element: each setter returns early on an unchanged value and otherwise
 * stores it before emitting its signal, so handlers read the new value and bindings cannot loop.
 */
#include "statusbar.h"

#include <QtQml>

StatusBar::StatusBar(QQuickItem *parent) : QQuickItem(parent) {}

QColor StatusBar::color() const
{
    return m_color;
}

void StatusBar::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
}

StatusBar::Theme StatusBar::theme() const
{
    return m_theme;
}

void StatusBar::setTheme(Theme theme)
{
    if (theme == m_theme)
        return;
    m_theme = theme;
    emit themeChanged();
}

void registerStatusBarType()
{
    qmlRegisterType<StatusBar>("StatusBar", 0, 1, "StatusBar");
}
