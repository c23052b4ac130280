/*
 * Runs pcscd and emulated cards as child processes, so that smart card code can be tested without
 * hardware. startDaemon writes one configuration file per reader and waits until a PC/SC scan
 * shows them; insertCard then starts an emulator on the port of the chosen reader. Reader and card
 * meet only through that port number, which both sides derive from kFirstPort and the index. Cards
 * are stopped before the daemon, also on destruction.
 */
#include "pcscrig.h"

#include "crypto/errors.h"
#include "smartcard/pcscscan.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>

namespace {
// Reader number i listens on kFirstPort + i: index 1 gives 0x8C7C. startDaemon and insertCard must
// use the same sum.
constexpr int kFirstPort = 0x8C7B;
}

PcscRig::PcscRig() = default;

PcscRig::~PcscRig()
{
    stopDaemon();
}

// Asks the process to end and kills it after five seconds. The second wait lets the killed process
// finish before reset() destroys its QProcess. A null pointer is accepted, so stopping twice does
// no harm.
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
    // Files from an earlier start with more names would otherwise still announce their readers.
    QDir(confDir).removeRecursively();
    QDir().mkpath(confDir);
    for (int i = 0; i < readerNames.size(); ++i) {
        QFile conf(confDir + QStringLiteral("/vpcd%1").arg(i));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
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
    // Each vpcd shows two readers, so one name means 2 and an empty list means 0, for which a
    // successful scan without readers is awaited.
    const int readers = 2 * readerNames.size();
    const auto allShown = [readers] {
        try {
            PCSCScan scan;
            scan.scan();
            return scan.readerCount() == readers;
        } catch (const P11Error &) {
            // While pcscd is still coming up a scan may throw; that counts as "not yet", and
            // qWaitFor tries again.
            return false;
        }
    };
    if (QTest::qWaitFor(allShown, 10000))
        return true;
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
        // The counter gives every attempt its own log, so "Power Up" from an earlier card cannot
        // be taken for this one.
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
        bool powered = false;
        (void)QTest::qWaitFor(
            [&] {
                QFile file(log);
                powered = file.open(QIODevice::ReadOnly) && file.readAll().contains("Power Up");
                // Also ends the wait when the emulator has exited, so a failed attempt does not
                // use up the full 8 seconds.
                return powered || card->state() != QProcess::Running;
            },
            8000);
        if (powered) {
            m_cards.push_back(std::move(card));
            return true;
        }
        stop(card);
        // A pause before the next try, not a wait for a condition: when vpcd
        // takes a card again shows nowhere but in the next card's start.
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
    (void)QTest::qWaitFor(
        [&] {
            try {
                PCSCScan scan;
                scan.scan();
                last = scan.atrs();
            } catch (const P11Error &e) {
                // An error becomes a list entry, so it shows up in the caller's failed comparison.
                last = QStringList{QStringLiteral("error: ") + e.message};
            }
            return last == expected;
        },
        timeoutMs);
    return last;
}
