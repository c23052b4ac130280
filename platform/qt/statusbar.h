#pragma once

#include <QColor>
#include <QQuickItem>

// The mobile status bar element; on the desktop it keeps its properties and
// has no effect.
class StatusBar : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(Theme theme READ theme WRITE setTheme NOTIFY themeChanged)

public:
    enum Theme { Light, Dark };
    Q_ENUM(Theme)

    explicit StatusBar(QQuickItem *parent = nullptr);

    QColor color() const;
    void setColor(const QColor &color);
    Theme theme() const;
    void setTheme(Theme theme);

signals:
    void colorChanged();
    void themeChanged();

private:
    QColor m_color;
    Theme m_theme = Light;
};

// Makes "import StatusBar 0.1" provide the StatusBar element.
void registerStatusBarType();
