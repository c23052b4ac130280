// A page sends 1,000 hashes in one multiple-signature request over the fake
// gateway; the time from the request to the last signature, against the
// same 1,000 RSA-2048 signatures made directly: with OpenSSL for the
// software key, and through PKCS#11 on the SoftHSM2 token for the token key.
// Run as root through tests/support/netns/netns_run.py --hosts
// signer.test,signerv.test -- tests/support/pcsc/isolated.sh (see README).
#include "app/apphooks.h"
#include "certmaker.h"
#include "fakeservice.h"
#include "pcscrig.h"
#include "popuphelper.h"
#include "softhsmtoken.h"

#include "core/config.h"
#include "core/logging.h"
#include "dao/database.h"
#include "network/slotcertificatetoken.h"
#include "network/slotsocket.h"
#include "network/zepclient.h"
#include "smartcard/p11core.h"
#include "smartcard/smartcard.h"
#include "smartcard/smartcardreader.h"

#include "certstore.h"
#include "opensslowners.h"

#include <cstdio>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QQuickView>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QUrlQuery>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <vector>

using namespace certmaker;

namespace {

// Sets the size of the page's request and of the direct loop, and is the number of verified
// signatures a run must bring back, so the compared times cover equal work.
const int kHashes = 1000;
const QByteArray kPin = "bench-1357";
const QString kAtr = QStringLiteral("3B 7F 96 00 00 80 31 80 65 B0 84 41 3D F6 12 0F FE 82 90 00");

// The figures alone, but a failure still says why.
void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Debug, info and warning messages are dropped; critical and fatal ones go to stderr, apart
    // from the figures on stdout.
    if (type == QtCriticalMsg || type == QtFatalMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

// Both sides of the comparison take their input from here, so the page and directSeconds() sign
// the same texts in the same order.
QStringList texts()
{
    QStringList list;
    for (int i = 0; i < kHashes; ++i)
        list << QStringLiteral("documento %1").arg(i);
    return list;
}

// Seconds for kHashes PKCS#1 v1.5 SHA-256 signatures with key.
double directSeconds(EVP_PKEY *key)
{
    // Built before the timer starts, so making the strings is not counted.
    const QStringList all = texts();
    QElapsedTimer timer;
    timer.start();
    for (const QString &text : all) {
        // Hashing is inside the timed part. The digest is 32 bytes long, the length both sign
        // calls below are given.
        const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
        // A new context for each signature, so its setup is part of the direct cost too instead of
        // being shared by the whole batch.
        const openssl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
        size_t length = 0;
        EVP_PKEY_sign_init(ctx.get());
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
        // Naming the digest makes OpenSSL wrap the 32 bytes in the PKCS#1 DigestInfo structure
        // before padding; without it the bare digest would be signed, giving a different
        // signature.
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256());
        // With no output buffer this only answers the room needed, 256 bytes for an RSA-2048 key;
        // the second call makes the signature.
        EVP_PKEY_sign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char *>(digest.constData()), 32);
        std::vector<unsigned char> signature(length);
        EVP_PKEY_sign(ctx.get(), signature.data(), &length, reinterpret_cast<const unsigned char *>(digest.constData()),
                      32);
    }
    return timer.nsecsElapsed() / 1e9;
}

// Holds what outlives a single page run: the gateway, the database handle and the count of PIN
// prompts. Runs follow one another on one instance, and each resets the gateway before playing its
// page.
class Bench
{
public:
    FakeService service;
    QSqlDatabase handle;
    int prompts = 0;

    QJsonObject pageResult() { return service.pageResult(180000); }

    // Seconds from the page's signature request to its answer; 0 on failure.
    double throughApplication(const QString &serial, const QString &pin)
    {
        // Every run gets its own PKCE pair: the page keeps the verifier while the request carries
        // only the S256 challenge derived from it, so the two must come from the same call.
        const PkceCodes pkce = ZepClient::createPkceCodes();
        const QString redirect = QStringLiteral("https://pagina.test/volta");
        service.reset();
        service.playPage(pkce.verifier, redirect, texts());
        QUrlQuery query;
        query.addQueryItem("code_challenge", pkce.challenge);
        query.addQueryItem("code_challenge_method", "S256");
        // Encoded by hand first, because QUrlQuery would leave the colon and slashes of the
        // address as they are. The value travels as https%3A%2F%2Fpagina.test%2Fvolta.
        query.addQueryItem("redirect_uri", QString::fromLatin1(QUrl::toPercentEncoding(redirect)));
        query.addQueryItem("scope", "multi_signature");
        query.addQueryItem("state", "st");
        // The session has no parent and is not deleted in this method. QPointer turns null once
        // the object goes, which the waits below depend on.
        QPointer<SlotSocket> session = new SlotSocket(nullptr);
        session->setExpiry(QDateTime::currentDateTimeUtc().addSecs(600));
        session->requestUrl(QStringLiteral("zep://conexao?") + query.toString(QUrl::FullyEncoded), QString());
        if (!QTest::qWaitFor(
                [&] {
                    // The session may go away while events are processed, so it is tested before
                    // its children are searched. A chooser that exists but lists nothing yet keeps
                    // the wait going.
                    return session && session->findChild<SlotCertificateToken *>()
                           && !session->findChild<SlotCertificateToken *>()->listed().isEmpty();
                },
                20000))
            return 0;
        // The wait has just shown that the chooser exists and lists at least one certificate.
        auto *chooser = session->findChild<SlotCertificateToken *>();
        // With several certificates the one with the wanted serial is selected, 5E01 for the store
        // key or 70C0 for the token key; a list of one is left alone.
        if (chooser->listed().size() > 1) {
            for (int i = 0; i < chooser->listed().size(); ++i) {
                if (chooser->listed().at(i).serial == serial)
                    chooser->selectCert(i);
            }
        }
        // The PIN is asked for only while no unlocked key is kept.
        if (!pin.isEmpty()) {
            // An empty PIN, as the software runs pass, skips this wait altogether. When no prompt
            // turns up the run simply goes on, and only prompts really answered are counted.
            if (QQuickView *prompt = PopupHelper::waitForPopup(QStringLiteral("AskPassword.qml"), 3000)) {
                ++prompts;
                PopupHelper::setText(prompt, QStringLiteral("passwordField"), pin);
                PopupHelper::click(prompt, QStringLiteral("acceptButton"));
            }
        }
        const QJsonObject result = pageResult();
        const QJsonArray verified = result.value("verified").toArray();
        // A partial batch is no measurement: 999 results, or 1,000 with a single false among them,
        // make the run count as failed.
        if (verified.size() != kHashes || verified.contains(false))
            return 0;
        (void)QTest::qWaitFor([&] { return !session; }, 10000);
        // The time comes from the page's result, fixed before the wait for the session to end, so
        // that wait is not in it.
        return result.value("signature_seconds").toDouble();
    }
};

} // namespace

int main(int argc, char **argv)
{
    // Popup windows come up on any platform, offscreen too: drawn without
    // OpenGL, which the figure does not measure.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    installPopupBridge();
    QTextStream out(stdout);
    QTemporaryDir home;
    qputenv("SIGNER_ZEP_HOME", QFile::encodeName(home.path()));
    qputenv("OSMIRANDEL_PLATFORM_ROOT", QFile::encodeName(home.path() + "/platform"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/xdg"));
    Bench bench;
    // The folder is made once the environment points at the temporary home, and before the
    // database is opened and the token list is written.
    QDir().mkpath(homeDir());
    ensureLogsDir();
    Database(bench.handle).openDatabase();
    Config *config = Config::instance();
    if (!bench.service.start(443)) {
        out << "connection: the fake gateway needs port 443 in its own network namespace\n";
        return 1;
    }
    // Needs the gateway already started, since the address includes the port it reports.
    config->setHost(QStringLiteral("http://signer.test:%1").arg(bench.service.port()));
    qInstallMessageHandler(quiet);

    // A store key: a software key signing with OpenSSL.
    PkeyPtr storeKey = makeRsaKey();
    CertificateSpec profile = icpCertificate(QStringLiteral("LOJA"), QStringLiteral("52998224725"));
    // The serial is how throughApplication() finds this certificate, so it must match the one
    // passed in the software runs and differ from the token's 70C0.
    profile.serialHex = "5E01";
    X509Ptr cert = makeCertificate(storeKey.get(), profile);
    const QByteArray pfx = makePkcs12(storeKey.get(), cert.get(), "x");
    platform::CertStore::openCurrentUser()->importPkcs12(std::vector<unsigned char>(pfx.begin(), pfx.end()), "x");

    // A SoftHSM2 token behind a virtual card.
    QFile knowns(homeDir() + QStringLiteral("/knowns_atr"));
    knowns.open(QIODevice::WriteOnly);
    knowns.write(kAtr.toLatin1() + ":softhsm2:SoftHSM\n");
    knowns.close();
    SoftHsmToken token;
    token.initToken(QStringLiteral("BENCH"), kPin, "24682468");
    PkeyPtr tokenKey = makeRsaKey();
    CertificateSpec tokenProfile = icpCertificate(QStringLiteral("TOKEN"), QStringLiteral("12345678909"));
    tokenProfile.serialHex = "70C0";
    tokenProfile.policies = QStringList{QStringLiteral("2.16.76.1.2.3.1")};
    X509Ptr tokenCert = makeCertificate(tokenKey.get(), tokenProfile);
    // Key and certificate share the ID 01, by which PKCS#11 pairs them.
    token.writeKey(QStringLiteral("BENCH"), kPin, tokenKey.get(), "01");
    token.writeCertificate(QStringLiteral("BENCH"), kPin, tokenCert.get(), "01");
    PcscRig rig;
    if (!rig.startDaemon() || !rig.insertCard(kAtr, 0)) {
        out << "connection: no virtual card: " << rig.lastError() << "\n";
        return 1;
    }
    PcscRig::waitForAtrs({kAtr});

    // Medians of a few runs; the first token run unlocks the key (its PIN
    // prompt is not part of the figure), the later ones sign with it kept.
    auto median = [](std::vector<double> values) {
        // The vector is a copy, so the caller's values keep their order.
        std::sort(values.begin(), values.end());
        // Three runs give index 1, the middle one. The vector must not be empty, which the minimum
        // of one run ensures.
        return values[values.size() / 2];
    };
    // An argument that is not a number reads as 0 and is raised to 1.
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 3;
    std::vector<double> softwareRuns, softwareDirectRuns, tokenRuns;
    // The time of this first token run is thrown away, but a prompt answered in it still counts in
    // bench.prompts.
    bench.throughApplication(QStringLiteral("70C0"), QString::fromLatin1(kPin));
    // The three kinds of run alternate, so a slow spell of the machine touches all of them instead
    // of spoiling one series.
    for (int i = 0; i < runs; ++i) {
        softwareRuns.push_back(bench.throughApplication(QStringLiteral("5E01"), QString()));
        softwareDirectRuns.push_back(directSeconds(storeKey.get()));
        tokenRuns.push_back(bench.throughApplication(QStringLiteral("70C0"), QString::fromLatin1(kPin)));
    }
    const double softwareApp = median(softwareRuns);
    const double softwareDirect = median(softwareDirectRuns);
    const double tokenApp = median(tokenRuns);

    // Stays 0 when no reader yields the certificate, and the token's rate ratio then prints as 0.
    double tokenDirect = 0;
    {
        P11Core core;
        core.findModule({QStringLiteral("softhsm2")});
        for (SmartCardReader *reader : core.smartCardReaders()) {
            SmartCard *card = reader->smartCard();
            // The label is compared before the login, so the PIN is tried only on the token named
            // BENCH.
            if (!card || card->label() != QLatin1String("BENCH") || !reader->loginUser(QString::fromLatin1(kPin)))
                continue;
            if (PKCS11_CERT *certificate = card->certificateBySerial(QStringLiteral("70C0"))) {
                // Declared inside the scope of core, so the key is released before the module it
                // signs through.
                const openssl::PkeyPtr key = card->privateKey(certificate);
                std::vector<double> direct;
                for (int i = 0; i < runs; ++i)
                    direct.push_back(directSeconds(key.get()));
                tokenDirect = median(direct);
            }
        }
    }

    // A failed run counts as 0 and sorts first: with three runs, two failures bring the median to
    // 0 and end here. This also keeps zero out of the divisions below.
    if (softwareApp <= 0 || tokenApp <= 0) {
        out << "connection: a page run failed (software " << softwareApp << " s, token " << tokenApp << " s)\n";
        return 1;
    }
    out << "connection software key: " << kHashes << " hashes in " << softwareApp * 1000 << " ms through the gateway, "
        << softwareDirect * 1000 << " ms directly with OpenSSL\n";
    // Both sides sign the same number of hashes, so the ratio of rates is the inverse ratio of
    // times: 0.8 s directly against 1.0 s through the gateway gives 0.8.
    out << "connection software key rate ratio (target >= 0.8): " << softwareDirect / softwareApp << "\n";
    out << "connection token key: " << kHashes << " hashes in " << tokenApp * 1000 << " ms through the gateway, "
        << tokenDirect * 1000 << " ms directly through PKCS#11\n";
    out << "connection token key rate ratio (target >= 0.8): " << tokenDirect / tokenApp << "\n";
    // Each new connection asks for its token's PIN after the page's request
    // has arrived, so the token figure includes answering that prompt.
    out << "connection PIN prompts answered during the token runs: " << bench.prompts << "\n";
    return 0;
}
