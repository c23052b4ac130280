#pragma once

// pcscd with the virtual reader vpcd and a virtual card (vicc) of a chosen
// ATR, started and stopped by the test. Run the test through
// tests/support/pcsc/isolated.sh, so that /run/pcscd and the reader's port
// are the test's own.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

class PcscRig
{
public:
    PcscRig();
    ~PcscRig();

    // Starts pcscd with one vpcd per name (each shows two readers, the
    // second stays empty); no names: no reader at all.
    bool startDaemon(const QStringList &readerNames = {QStringLiteral("Virtual PCD")});
    void stopDaemon();
    // Puts a card with the ATR (hex, blanks allowed) into the first reader of
    // vpcd number index, and waits until pcscd has powered it.
    bool insertCard(const QString &atr, int index = 0);
    void removeCards();

    // Scans until the ATR list equals expected or the time is up; the last list.
    static QStringList waitForAtrs(const QStringList &expected, int timeoutMs = 10000);

    QString lastError() const { return m_lastError; }

private:
    static void stop(std::unique_ptr<QProcess> &process);

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_daemon;
    std::vector<std::unique_ptr<QProcess>> m_cards;
    QString m_lastError;
    int m_started = 0;
};
