#pragma once

#include <QQuickView>

// A popup window. Tells a close asked for by its own QML (an answer) from one
// asked for by the user through the title bar (a dismissal).
class PopupView : public QQuickView
{
    Q_OBJECT
public:
    explicit PopupView(bool hideOnClose = false);
    ~PopupView() override;

    // Set once the window has delivered an answer to its caller.
    bool answered() const { return m_answered; }
    void setAnswered() { m_answered = true; }

public slots:
    void closeFromQml();

signals:
    // The user closed the window by its title bar.
    void dismissed();

protected:
    bool event(QEvent *event) override;

private:
    bool m_hideOnClose;
    bool m_closingFromQml = false;
    bool m_answered = false;
};

// A popup that only hides when closed, so it can be shown again.
class QuickView : public PopupView
{
    Q_OBJECT
public:
    QuickView() : PopupView(true) {}
};
