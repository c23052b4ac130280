/*
 * Runs pcscd and the virtual cards as child processes and polls PC/SC until their effect shows.
 * startDaemon writes one reader configuration per name, starts the daemon and scans until the
 * reader count fits; insertCard then starts a card process on the port derived from the same
 * index, so the daemon has to be up first. Starting again and destroying the rig both go through
 * stopDaemon, which takes the cards down before the daemon.
 */
#include "pcscrig.h"

#include "crypto/errors.h"
#include "smartcard/pcscscan.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace {
constexpr int kFirstPort = 0x8C7B;
}

PcscRig::PcscRig() = default;

PcscRig::~PcscRig()
{
    stopDaemon();
}

// Asks the process to end, kills it after 5 s, and leaves the pointer null, so that a second call
// does nothing.
void PcscRig::stop(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    process->terminate();
    if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(5000);
    }
    process.reset();
}

bool PcscRig::startDaemon(const QStringList &readerNames)
{
    stopDaemon();
    const QString confDir = m_dir.filePath(QStringLiteral("reader.conf.d"));
    // Drops the entries of an earlier start; with fewer names now, the surplus readers would
    // otherwise come back.
    QDir(confDir).removeRecursively();
    QDir().mkpath(confDir);
    for (int i = 0; i < readerNames.size(); ++i) {
        QFile conf(confDir + QStringLiteral("/vpcd%1").arg(i));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        // Index 1 gives 0x8C7C here; insertCard passes the same port in decimal, 35964.
        const QByteArray port = "0x" + QByteArray::number(kFirstPort + i, 16).toUpper();
        conf.write("FRIENDLYNAME \"" + readerNames.at(i).toUtf8() + "\"\nDEVICENAME /dev/null:" + port
                   + "\nLIBPATH /usr/lib/pcsc/drivers/serial/libifdvpcd.so\nCHANNELID " + port + "\n");
        conf.close();
    }
    m_daemon = std::make_unique<QProcess>();
    m_daemon->setProcessChannelMode(QProcess::MergedChannels);
    m_daemon->setStandardOutputFile(m_dir.filePath(QStringLiteral("pcscd.log")), QIODevice::Append);
    m_daemon->start(QStringLiteral("pcscd"), {QStringLiteral("-f"), QStringLiteral("-c"), confDir});
    if (!m_daemon->waitForStarted(5000)) {
        m_lastError = QStringLiteral("pcscd did not start");
        return false;
    }
    // One name means 2 readers. With no names the loop waits for a scan that succeeds and counts
    // 0.
    const int readers = 2 * readerNames.size();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        // A scan that throws counts as not ready yet, and is repeated until the 10 s are over.
        try {
            PCSCScan scan;
            scan.scan();
            if (scan.readerCount() == readers)
                return true;
        } catch (const P11Error &) {
        }
        QThread::msleep(100);
    }
    m_lastError = QStringLiteral("pcscd did not show %1 readers").arg(readers);
    return false;
}

void PcscRig::stopDaemon()
{
    removeCards();
    stop(m_daemon);
}

bool PcscRig::insertCard(const QString &atr, int index)
{
    // A card put in right after another left may find the reader not yet
    // free: the emulator then gives up, and is started again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // m_started grows with each attempt, so each has its own log and a "Power Up" from an
        // earlier card is not taken for this one.
        const QString log = m_dir.filePath(QStringLiteral("vicc%1-%2.log").arg(index).arg(++m_started));
        auto card = std::make_unique<QProcess>();
        card->setProcessChannelMode(QProcess::MergedChannels);
        card->setStandardOutputFile(log);
        const QString script = qEnvironmentVariable("OSM_SOURCE_DIR") + QStringLiteral("/tests/support/pcsc/vicc.py");
        card->start(QStringLiteral("/usr/bin/python3"), {script, atr, QString::number(kFirstPort + index)});
        if (!card->waitForStarted(5000)) {
            m_lastError = QStringLiteral("vicc did not start");
            return false;
        }
        QElapsedTimer timer;
        timer.start();
        bool powered = false;
        // Also ends as soon as the emulator exits, so that a retry need not wait the full 8 s.
        while (timer.elapsed() < 8000 && card->state() == QProcess::Running) {
            QFile file(log);
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains("Power Up")) {
                powered = true;
                break;
            }
            QThread::msleep(100);
        }
        if (powered) {
            m_cards.push_back(std::move(card));
            return true;
        }
        stop(card);
        QThread::msleep(500);
    }
    m_lastError = QStringLiteral("the virtual card was not powered");
    return false;
}

void PcscRig::removeCards()
{
    for (auto &card : m_cards)
        stop(card);
    m_cards.clear();
}

QStringList PcscRig::waitForAtrs(const QStringList &expected, int timeoutMs)
{
    QStringList last;
    QElapsedTimer timer;
    timer.start();
    // Scans at least once, even with a timeout of 0. An error becomes a list entry, so that the
    // caller's comparison shows it.
    do {
        try {
            PCSCScan scan;
            scan.scan();
            last = scan.atrs();
        } catch (const P11Error &e) {
            last = QStringList{QStringLiteral("error: ") + e.message};
        }
        if (last == expected)
            break;
        QThread::msleep(100);
    } while (timer.elapsed() < timeoutMs);
    return last;
}
