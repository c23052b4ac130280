#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

class PopupView;

// Carries a password window's answer to its caller exactly once: the typed
// text to the caller's slot, or, for a cancel by button or title bar,
// closeConnection() where the caller has it, else "rejectedButton".
class PasswordAnswer : public QObject
{
    Q_OBJECT
public:
    PasswordAnswer(PopupView *view, QObject *receiver, const char *slot);

public slots:
    void send(const QString &password, bool biometry);
    void cancel();

private:
    bool take();

    QPointer<PopupView> m_view;
    QPointer<QObject> m_receiver;
    QByteArray m_slot;
};
