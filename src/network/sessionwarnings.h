#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

// The warning windows of one browser connection. A peer that repeats a
// frame must not fill the screen: at most one of the connection's warnings
// is open at a time, and a text shown once is not shown again. A warning
// that is not shown is logged, cut.
class SessionWarnings : public QObject
{
    Q_OBJECT
public:
    explicit SessionWarnings(QObject *parent = nullptr);

    // A warning with "Ok" only. Answers whether it was shown.
    bool show(const QString &message, bool error, const QString &title);
    // The same for a text that each event of its kind shows once (a
    // reconnection's): not held back by having been shown before.
    bool showAgain(const QString &message, bool error, const QString &title);
    // A question: "Ok" calls confirmSlot on receiver, "Cancelar" and the
    // title bar call rejectSlot (slots as SLOT() writes them).
    bool ask(const QString &message, bool error, const QString &title, QObject *receiver, const char *confirmSlot,
             const char *rejectSlot);

    bool isOpen() const { return m_open; }

private slots:
    void onConfirm();
    void onReject();

private:
    bool mayShow(const QString &message, bool again);
    bool open(const QString &message, bool error, const QString &title, QObject *receiver, const char *confirmSlot,
              const char *rejectSlot, bool again);
    void answered(const QByteArray &slot);

    bool m_open = false;
    QSet<QString> m_shown;
    QPointer<QObject> m_receiver;
    QByteArray m_confirmSlot;
    QByteArray m_rejectSlot;
};
