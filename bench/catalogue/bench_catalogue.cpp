// One full catalogue load (CertificateDAO::findAll) with 1,000 table rows,
// 200 store entries and one SoftHSM2 token behind a real pcscd, as a fraction
// of the list's 3-second reload period. Run through
// tests/support/pcsc/isolated.sh (it needs its own /run/pcscd).
#include "certmaker.h"
#include "pcscrig.h"
#include "softhsmtoken.h"

#include "core/config.h"
#include "dao/certificatedao.h"
#include "dao/database.h"
#include "dao/socertificatedao.h"

#include "certstore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

using namespace certmaker;

namespace {
// Drops every message. It goes in only just before the timed loads, so what Qt reports during
// setup still reaches the terminal.
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    const QString atr = QStringLiteral("3B 7F 96 00 00 80 31 80 65 B0 84 41 3D F6 12 0F FE 82 90 00");
    QTemporaryDir home;
    // The environment is set before the database, Config and the store are first opened, so code
    // that reads it later finds the temporary directory, which is removed when main returns.
    qputenv("SIGNER_ZEP_HOME", QFile::encodeName(home.path()));
    qputenv("OSMIRANDEL_PLATFORM_ROOT", QFile::encodeName(home.path() + "/platform"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/xdg"));
    QSqlDatabase handle;
    Database(handle).openDatabase();
    Config::instance();

    // One key serves the 200 store certificates and the token's: RSA key generation is slow and is
    // not what is measured.
    PkeyPtr key = makeRsaKey();
    {
        // A single transaction for the 1,000 rows; without it each insert would be committed on
        // its own.
        QSqlDatabase::database().transaction();
        for (int i = 0; i < 1000; ++i) {
            CertificateDAO record;
            // Eight hexadecimal digits padded with zeros, so row 255 gets 000000FF and the last
            // row, 999, gets 000003E7.
            record.serial = QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')).toUpper();
            record.certificate = QStringLiteral("pem");
            record.common_name = QStringLiteral("Titular %1").arg(i);
            record.identifier = QStringLiteral("%1").arg(i, 11, 10, QLatin1Char('0'));
            record.subject = QStringLiteral("CN=x");
            record.validity = QDateTime::currentDateTimeUtc().addDays(100);
            record.type = QStringLiteral("A1");
            record.issuer = QStringLiteral("AC");
            CertificateDAO::insert(record);
        }
        QSqlDatabase::database().commit();
    }
    auto store = platform::CertStore::openCurrentUser();
    for (int i = 0; i < 200; ++i) {
        CertificateSpec profile = icpCertificate(QStringLiteral("LOJA %1").arg(i), QStringLiteral("12345678901"));
        // Counts up from 5E0000 (entry 10 gets 5E000A), well above the table's highest serial, so
        // no store entry shares a serial with a row.
        profile.serialHex = QByteArray::number(0x5E0000 + i, 16).toUpper();
        X509Ptr cert = makeCertificate(key.get(), profile);
        const QByteArray pfx = makePkcs12(key.get(), cert.get(), "x");
        // The password has to be the one makePkcs12 was given. The bytes are copied because the
        // import takes unsigned chars.
        store->importPkcs12(std::vector<unsigned char>(pfx.begin(), pfx.end()), "x");
    }
    SoftHsmToken token;
    token.initToken(QStringLiteral("BENCH"), "1357", "24682468");
    CertificateSpec profile = icpCertificate(QStringLiteral("TOKEN"), QStringLiteral("55555555555"));
    X509Ptr cert = makeCertificate(key.get(), profile);
    // PKCS#11 pairs a private key with its certificate by a common ID, hence 01 in both calls.
    token.writeKey(QStringLiteral("BENCH"), "1357", key.get(), "01");
    token.writeCertificate(QStringLiteral("BENCH"), "1357", cert.get(), "01");
    QFile knowns(home.filePath("knowns_atr"));
    knowns.open(QIODevice::WriteOnly);
    knowns.write(atr.toLatin1() + ":softhsm2:SoftHSM\n");
    // Closing flushes the line to disk before the first load can look for it.
    knowns.close();
    PcscRig rig;
    if (!rig.startDaemon() || !rig.insertCard(atr)) {
        out << "catalogue: no virtual card: " << rig.lastError() << "\n";
        return 1;
    }
    PcscRig::waitForAtrs({atr});

    qInstallMessageHandler(quiet);
    const int runs = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 15;
    std::vector<double> times;
    int count = 0;
    CertificateDAO::findAll(); // warm-up: the token library loads once per process
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        count = CertificateDAO::findAll().size();
        // Nanoseconds to milliseconds.
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    // Times one call, so the store and token figures are single samples beside a median and need
    // not add up to it.
    auto timeOf = [](auto &&load) {
        QElapsedTimer timer;
        timer.start();
        load();
        return timer.nsecsElapsed() / 1e6;
    };
    const double storeMs = timeOf([] { SOCertificateDAO().findAll(); });
    const double tokenMs = timeOf([] { CertificateDAO::loadTokenCertificates(); });
    std::sort(times.begin(), times.end());
    // With the default 15 runs this is index 7, the eighth smallest; an even number of runs takes
    // the upper of the two middle values.
    const double median = times[times.size() / 2];
    out << "catalogue records per load: " << count << "\n";
    out << "catalogue findAll median ms: " << median << " (min " << times.front() << ", max " << times.back() << ")\n";
    out << "of which the store ms: " << storeMs << ", the tokens ms: " << tokenMs << "\n";
    // A median of 45 ms gives 100 * 45 / 3000 = 1.5 %.
    out << "catalogue fraction of the 3 s reload period (target < 2 %): " << 100.0 * median / 3000.0 << " %\n";
    return 0;
}
