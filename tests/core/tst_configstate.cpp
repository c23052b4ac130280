// Config's state shared by pages and flows: one-time-password information,
// unlock state, connected-certificate expiry, onboarding and hand-over values.
#include "testhome.h"
#include "logcapture.h"
#include "app/apphooks.h"
#include "core/config.h"
#include "core/logging.h"
#include "crypto/totpgenerator.h"
#include "dao/certificatedao.h"
#include "dao/database.h"

#include "dataprotection.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

namespace {

// A reference to the capture's own list, not a copy: clearing it here also empties what logged()
// searches.
QStringList &logLines = LogCapture::lines();

// Looks for a piece of text among the captured lines. An absence counts only from the last
// logLines.clear(), so cases clear the list just before the step they want to observe.
bool logged(const QString &part)
{
    return LogCapture::contains(part);
}

const char *const kSeed = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
// The form in which totp_time_created is stored. It has whole seconds, so a time read back can be
// up to a second earlier than the moment it was taken.
const char *const kTimeFormat = "yyyy-MM-dd HH:mm:ss";

} // namespace

// The cases share three things beyond m_handle: the captured log, the Config object behind
// TestHome, and the process-wide hooks for certificate expiry and the catalogue. freshConfig()
// renews the first two and init() the last.
class ConfigStateTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;

    // A new database, and nothing of the earlier cases in the captured log.
    Config *freshConfig()
    {
        Config *config = TestHome::freshDatabase(m_handle);
        // Emptied after the new start, so the lines Config writes while starting are dropped as
        // well.
        logLines.clear();
        return config;
    }

private slots:
    void initTestCase()
    {
        TestHome::reset();
        LogCapture::install();
    }

    // Qt Test calls this before each case and each data row. Two cases put their own function in
    // place of a hook, and installing the application's hooks again keeps that from reaching the
    // next case.
    void init()
    {
        // The hooks the application installs: the catalogue and the model's expiry.
        installApplicationHooks();
    }

    // The stored number counts hours, with two exceptions: 0 means half an hour, 1800 seconds, and
    // 10 means a day, 86400 seconds and not 36000. So 8 gives 8 x 3600 = 28800. A missing or
    // unreadable value falls back to the half hour.
    void lifetimes_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("seconds");
        // The text in angle brackets is a mark for this table alone; lifetimes() answers it by
        // removing the row.
        QTest::newRow("no row") << "<no row>" << 1800;
        QTest::newRow("0") << "0" << 1800;
        QTest::newRow("1") << "1" << 3600;
        QTest::newRow("2") << "2" << 7200;
        QTest::newRow("4") << "4" << 14400;
        QTest::newRow("8") << "8" << 28800;
        QTest::newRow("10") << "10" << 86400;
        QTest::newRow("not a number") << "x" << 1800;
    }

    void lifetimes()
    {
        QFETCH(QString, stored);
        QFETCH(int, seconds);
        Config *config = freshConfig();
        // Both settings follow the same table, so one row of data serves the two of them.
        for (const char *key : {"n_tempoconexao", "n_tempo_otp"}) {
            if (stored == QLatin1String("<no row>"))
                Config::removeValue(key);
            else
                Config::setValue(key, stored);
        }
        QCOMPARE(Config::connectionLifetime(), seconds);
        QCOMPARE(Config::otpLifetime(), seconds);
        // The stored choice counts, not the one the page has not stored yet.
        config->setTempoConexaoValue(stored == QLatin1String("10") ? 1 : 10);
        // The setters get a number other than the stored one, 1 where 10 is stored and 10
        // elsewhere. The seconds must still be those of the stored row.
        config->setTempoOTPValue(stored == QLatin1String("10") ? 1 : 10);
        QCOMPARE(Config::connectionLifetime(), seconds);
        QCOMPARE(Config::otpLifetime(), seconds);
    }

    // Follows the timer from idle through two starts to a stop. The lifetime is looked up at each
    // start, so a changed row counts from the next startConnectionTimer().
    void connectionTimer()
    {
        Config *config = freshConfig();
        QTimer *timer = config->connectionTimer();
        QVERIFY(timer);
        QVERIFY(!timer->isActive());
        // Being a child of config, the timer is deleted together with it.
        QCOMPARE(timer->parent(), config);
        // A repeating timer goes on firing until it is stopped, so the expiry itself has to stop
        // it.
        QVERIFY(!timer->isSingleShot());

        Config::setValue("n_tempoconexao", "8");
        config->startConnectionTimer();
        QVERIFY(timer->isActive());
        // The lifetime is in seconds and the interval in milliseconds, hence the factor 1000. The
        // largest, 86400 x 1000, still fits an int.
        QCOMPARE(timer->interval(), 28800 * 1000);
        // The double spaces are part of the text: the debug stream puts a space between items,
        // next to the ones in the strings.
        QVERIFY(logged("Iniciando contador para expiracao de certificado conectado, tempo total:  28800  segundos"));
        Config::setValue("n_tempoconexao", "10");
        // Starting a running timer is allowed and replaces its interval.
        config->startConnectionTimer();
        QCOMPARE(timer->interval(), 86400 * 1000);
        config->stopConnectionTimer();
        QVERIFY(!timer->isActive());
    }

    // Checks expiry twice, first with the application's hook and then with a handler of its own,
    // so that both the clearing and the hand-over to the handler are seen.
    void expiryDropsTheConnectedCertificate()
    {
        Config *config = freshConfig();
        CertificateDAO connected;
        connected.certificate = QStringLiteral("PEM");
        connected.serial = QStringLiteral("S1");
        CertificateDAO::setConnectionCertificate(connected);
        CertificateDAO::setConnectionPassword(QStringLiteral("pw"));
        // Starts it the normal way first; the next call only swaps the hours for 5 milliseconds
        // and leaves what the timeout does as it was.
        config->startConnectionTimer();
        // The timer's own timeout, made short.
        config->connectionTimer()->start(5);
        // QTRY_VERIFY runs the event loop while it waits. A plain QVERIFY would look before the
        // timer had any chance to fire.
        QTRY_VERIFY(CertificateDAO::getConnectionCertificate().certificate.isEmpty());
        QVERIFY(CertificateDAO::getConnectionPassword().isEmpty());
        // Had the timer kept running it would fire again every 5 milliseconds.
        QVERIFY(!config->connectionTimer()->isActive());
        QVERIFY(logged("Acabou o tempo de conexao, removendo certificado conectado"));

        int calls = 0;
        // The handler refers to the local counter, so it must not be called once this case has
        // ended; init() puts the application's hook back before the next one.
        Config::setConnectionExpiryHandler([&calls] {
            ++calls;
            CertificateDAO::clearConnectionCertificate();
        });
        config->connectionTimer()->start(5);
        // One call and a stopped timer together show that one expiry is reported once.
        QTRY_COMPARE(calls, 1);
        QVERIFY(!config->connectionTimer()->isActive());
    }

    // The third column is the start of the text shown: 1 for the type HSM, 0 for another type. The
    // comparison minds case, so hsm counts as another type. An empty column means that nothing is
    // shown.
    void otpValue_data()
    {
        QTest::addColumn<QString>("seed");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("lead");
        QTest::newRow("empty seed") << ""
                                    << "HSM"
                                    << "";
        QTest::newRow("cloud") << kSeed << "HSM"
                               << "1 ";
        QTest::newRow("software") << kSeed << "A1"
                                  << "0 ";
        QTest::newRow("type in other case") << kSeed << "hsm"
                                            << "0 ";
    }

    void otpValue()
    {
        QFETCH(QString, seed);
        QFETCH(QString, type);
        QFETCH(QString, lead);
        Config *config = freshConfig();
        config->setTotpInfo(seed, "300", "Q0VSVA==", type, "cod");
        // The code depends on the time and may change while the case runs. It is therefore worked
        // out before and after the call, and either one is accepted.
        const QString before = TotpGenerator().generateTotp(seed);
        const QString shown = config->otpValue();
        const QString after = TotpGenerator().generateTotp(seed);
        if (lead.isEmpty()) {
            QCOMPARE(shown, QString());
            return;
        }
        // The text has 9 characters: lead, space, three digits, space, three digits. In a text
        // such as 1 123 456 the digits start at positions 2 and 6 and the second space is at 5,
        // which is how the next lines take it apart.
        QVERIFY2(shown.startsWith(lead) && shown.size() == 9, qPrintable(shown));
        const QString digits = shown.mid(2, 3) + shown.mid(6, 3);
        QCOMPARE(shown.at(5), QChar(' '));
        QVERIFY(digits == before || digits == after);
    }

    void totpInfoPersistedAndLoaded()
    {
        Config *config = freshConfig();
        // One second is taken off because the stored time has no fraction: information set at
        // 10:00:00.7 is stored as 10:00:00, which would otherwise look earlier than this moment.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        config->setTotpInfo(kSeed, "600", "Q0VSVA==", "HSM", "withdraw-code-77");
        QVERIFY(logged("Persistindo informações do TOTP"));
        const QDateTime created = QDateTime::fromString(TestHome::storedSetting("totp_time_created"), kTimeFormat);
        QVERIFY(created >= before && created <= QDateTime::currentDateTime().addSecs(1));
        // The seed is the one checked for the protected form; the others below are compared with
        // what was given.
        QVERIFY(platform::DataProtection::isProtected(TestHome::storedSetting("totp_seed").toStdString()));
        QCOMPARE(TestHome::storedSetting("totp_lifetime"), QString("600"));
        QCOMPARE(TestHome::storedSetting("totp_certificate"), QString("Q0VSVA=="));
        QCOMPARE(TestHome::storedSetting("totp_type"), QString("HSM"));
        QCOMPARE(TestHome::storedSetting("totp_code"), QString("withdraw-code-77"));
        // Neither the seed nor the code may show up in the log, though the storing itself is
        // logged.
        QVERIFY(!logged(kSeed));
        QVERIFY(!logged("withdraw-code-77"));

        // Emptied so that the loading message below can only come from the restart.
        logLines.clear();
        Config *again = TestHome::restartConfig();
        QVERIFY(logged("Carregando informações de OTP"));
        QCOMPARE(again->totpSeed(), QString(kSeed));
        QCOMPARE(again->totpCertificate(), QString("Q0VSVA=="));
        QCOMPARE(again->totpCode(), QString("withdraw-code-77"));
        QCOMPARE(again->totpType(), QString("HSM"));
        QVERIFY(again->getExitsActiveOTP());
        // The end is the stored creation time plus the lifetime, shown to the minute with the day
        // first. Created at 10:00:00 with 600 seconds, it ends at 10:10.
        QCOMPARE(again->otpValidity(), created.addSecs(600).toString("dd/MM/yyyy HH:mm"));
    }

    // active is the answer expected, and cleared tells whether asking also wipes what was held.
    // Anything that has run out or cannot be read is wiped; a running password stays.
    void activeOtp_data()
    {
        QTest::addColumn<QString>("timeCreated");
        QTest::addColumn<QString>("lifetime");
        QTest::addColumn<QString>("seed");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("cleared");
        const QString now = QDateTime::currentDateTime().toString(kTimeFormat);
        const QString hourAgo = QDateTime::currentDateTime().addSecs(-3600).toString(kTimeFormat);
        QTest::newRow("lifetime 0") << now << "0" << kSeed << false << true;
        QTest::newRow("running") << now << "600" << kSeed << true << false;
        // An hour has passed against a lifetime of 3599 seconds, so it is over by one second.
        QTest::newRow("ran out") << hourAgo << "3599" << kSeed << false << true;
        QTest::newRow("still an hour") << hourAgo << "7200" << kSeed << true << false;
        QTest::newRow("time created unreadable") << "ontem"
                                                 << "600" << kSeed << false << true;
        QTest::newRow("time created missing") << ""
                                              << "600" << kSeed << false << true;
        QTest::newRow("lifetime unreadable") << now << "muito" << kSeed << false << true;
        // Nothing is active, but there is nothing to wipe either, so no new write may happen.
        QTest::newRow("nothing held") << ""
                                      << ""
                                      << "" << false << false;
    }

    void activeOtp()
    {
        QFETCH(QString, timeCreated);
        QFETCH(QString, lifetime);
        QFETCH(QString, seed);
        QFETCH(bool, active);
        QFETCH(bool, cleared);
        Config *config = freshConfig();
        // loadTotpInfo() takes the creation time from the caller, which lets a case set it in the
        // past. The time is its second argument, ahead of the lifetime; setTotpInfo() has no such
        // argument.
        config->loadTotpInfo(seed, timeCreated, lifetime, seed.isEmpty() ? "" : "Q0VSVA==", "A1", "c");
        logLines.clear();
        // This is more than a getter: asking about an expired password clears the object and its
        // rows.
        QCOMPARE(config->getExitsActiveOTP(), active);
        QCOMPARE(logged("Persistindo informações do TOTP"), cleared);
        if (!cleared)
            return;
        QVERIFY(config->totpSeed().isEmpty());
        QVERIFY(config->totpCertificate().isEmpty());
        QVERIFY(config->totpCode().isEmpty());
        QVERIFY(config->totpLifetime().isEmpty());
        QVERIFY(config->totpTimeCreated().isEmpty());
        QVERIFY(config->otpValue().isEmpty());
        QVERIFY(config->otpValidity().isEmpty());
        for (const char *key : {"totp_seed", "totp_lifetime", "totp_certificate", "totp_type", "totp_code"})
            QCOMPARE(TestHome::storedSetting(key), QString(""));
        // The object's own creation time is empty after the wipe, while the row still holds a
        // readable time.
        QVERIFY(QDateTime::fromString(TestHome::storedSetting("totp_time_created"), kTimeFormat).isValid());
    }

    void otpValidityUnreadable()
    {
        Config *config = freshConfig();
        // Month 13, day 40 and hour 99 make no date, so there is no end to show. Below, 5400
        // seconds are an hour and a half, so 10:00 becomes 11:30.
        config->loadTotpInfo(kSeed, "2026-13-40 99:00:00", "600", "x", "A1", "c");
        QCOMPARE(config->otpValidity(), QString());
        config->loadTotpInfo(kSeed, "2026-03-01 10:00:00", "5400", "x", "A1", "c");
        QCOMPARE(config->otpValidity(), QString("01/03/2026 11:30"));
    }

    void totpCertificateAssembled()
    {
        Config *config = freshConfig();
        CertificateDAO cloud;
        cloud.serial = QStringLiteral("HSM-1");
        // The text has a letter outside ASCII, so the match works only if both sides use the same
        // encoding, UTF-8 under the Base64 below.
        cloud.certificate = QStringLiteral("MIIcertificadoçnuvem");
        cloud.common_name = QStringLiteral("Maria de Souza");
        cloud.identifier = QStringLiteral("12345678901");
        cloud.type = QStringLiteral("HSM");
        cloud.psc = QStringLiteral("VIDAAS");
        cloud.validity = QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::UTC);
        CertificateDAO other = cloud;
        other.serial = QStringLiteral("HSM-2");
        other.certificate = QStringLiteral("outro");
        other.common_name = QStringLiteral("Outro");
        // The other certificate goes in first and differs in serial, text and name. A lookup that
        // simply took the first row would answer with the wrong name.
        QVERIFY(CertificateDAO::insert(other));
        QVERIFY(CertificateDAO::insert(cloud));

        // The creation time is left empty, as the lookup needs only the certificate.
        config->loadTotpInfo(kSeed, "", "60", QString::fromLatin1(cloud.certificate.toUtf8().toBase64()), "HSM", "c");
        const QVariantMap map = config->getTotpCertificateAssembled();
        QCOMPARE(map.value("name").toString(), QString("Maria de Souza"));
        QCOMPARE(map.value("type").toString(), QString("HSM"));
        QCOMPARE(map.value("identifier").toString(), QString("12345678901"));
        QCOMPARE(map.value("psc").toString(), QString("VIDAAS"));
        QCOMPARE(map.value("validity").toDateTime(), cloud.validity);
        QCOMPARE(map.size(), 5);

        // This certificate matches neither of the two inserted. The result is then not an empty
        // map but one entry with an empty key and an invalid value, so a caller cannot use
        // isEmpty() to spot a miss.
        config->loadTotpInfo(kSeed, "", "60", "bmFkYQ==", "HSM", "c");
        const QVariantMap none = config->getTotpCertificateAssembled();
        QCOMPARE(none.size(), 1);
        QVERIFY(none.contains(QString()));
        QVERIFY(!none.value(QString()).isValid());

        // The catalogue can bring certificates that the table does not hold.
        CertificateDAO store = cloud;
        store.certificate = QStringLiteral("nada");
        store.common_name = QStringLiteral("Da Loja");
        // The source copies store into itself, so it holds no reference to this case's locals. The
        // information loaded last is still held, and it now finds a match because the lookup asks
        // this source.
        Config::setCatalogueSource([store] {
            return QVector<QVariantMap>{{{"certificate", store.certificate},
                                         {"name", store.common_name},
                                         {"type", store.type},
                                         {"validity", store.validity},
                                         {"identifier", store.identifier},
                                         {"psc", store.psc}}};
        });
        QCOMPARE(config->getTotpCertificateAssembled().value("name").toString(), QString("Da Loja"));
    }

    // No prompt is answered here (no user interface), so nothing unlocks the page.
    void unlockState()
    {
        Config *config = freshConfig();
        config->deAuthenticate();
        QVERIFY(!config->getAuthenticating());
        // The order of the next three checks matters: the flag reads true after the start, and
        // false once getAuthenticated() has been asked.
        config->startAuthentication();
        QVERIFY(config->getAuthenticating());
        QVERIFY(!config->getAuthenticated());
        QVERIFY(!config->getAuthenticating());
        // Here the flag is set by hand, without a prompt being started.
        config->setAuthenticating(true);
        QVERIFY(config->getAuthenticating());
        config->beginTokenBio();
        QVERIFY(!config->getAuthenticated());
        QVERIFY(!config->getBiometryAvailable());

        QVERIFY(!config->isOtpPageLoading());
        config->otpPageStartedLoading();
        QVERIFY(config->isOtpPageLoading());
        config->otpPageDoneLoading();
        QVERIFY(!config->isOtpPageLoading());
    }

    void usedBiometric_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("used");
        QTest::newRow("no row") << "<no row>" << false;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("true") << "true" << true;
        QTest::newRow("empty") << "" << false;
    }

    void usedBiometric()
    {
        QFETCH(QString, stored);
        QFETCH(bool, used);
        Config *config = freshConfig();
        // For the row without a value nothing is written, so the key stays absent from the new
        // table.
        if (stored != QLatin1String("<no row>"))
            Config::setValue("used_biometry", stored);
        logLines.clear();
        QCOMPARE(config->getUsedBiometric(), used);
        // The reading is logged only when a row was found. This tells a missing row from an empty
        // one, though both count as not used.
        QCOMPARE(logged("Get "), stored != QLatin1String("<no row>"));
    }

    // A name is handed over once: popping it leaves nothing behind. Pushing an empty name does not
    // displace the one waiting, and of two names pushed in a row the later comes out first.
    void fileNameHandOver()
    {
        Config *config = freshConfig();
        QCOMPARE(config->popFileName(), QString());
        config->pushFileName("contrato.pdf");
        config->pushFileName("");
        QCOMPARE(config->popFileName(), QString("contrato.pdf"));
        QCOMPARE(config->popFileName(), QString());
        config->pushFileName("a.xml");
        config->pushFileName("b.xml");
        QCOMPARE(config->popFileName(), QString("b.xml"));
    }

    void onboardingSavePoint()
    {
        Config *config = freshConfig();
        config->setOnboardingSavePoint("https://site.example/onboarding/passo2.html");
        QVERIFY(logged("Persisting Save point"));
        QCOMPARE(TestHome::storedSetting("onboarding_save_point"),
                 QString("https://site.example/onboarding/passo2.html"));
        // The log is emptied between the two calls so that only the second is judged. Setting the
        // same address again must not write it again.
        logLines.clear();
        config->setOnboardingSavePoint("https://site.example/onboarding/passo2.html");
        QVERIFY(!logged("Persisting Save point"));
        QCOMPARE(TestHome::restartConfig()->onboardingSavePoint(),
                 QString("https://site.example/onboarding/passo2.html"));

        logLines.clear();
        // Fetched through instance() because the restart above came after config was taken.
        Config::instance()->recievedOnboarding("https://site.example/fim");
        Config::instance()->recievedOnboardingClose();
        QVERIFY(logged("Recieved Onboarding url"));
        QVERIFY(logged("Recieved Onboarding close"));
    }

    // These are plain public members that other code reads directly, so the case fixes what they
    // hold before anyone sets them: two Portuguese texts and three empty places. conexaoModel
    // starts as null and has to be tested before use.
    void handOverValues()
    {
        Config *config = freshConfig();
        QCOMPARE(config->expiredText, QString("Expirado"));
        QCOMPARE(config->keyUnavailableText, QString("Chave Indisponível"));
        QVERIFY(config->otpSerialTemp.isEmpty());
        QVERIFY(!config->conexaoModel);
        QVERIFY(config->pendingOAuthClient.isNull());
    }
};

// The application object has to exist before the case runs its timers, which need its event
// dispatcher.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ConfigStateTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_configstate.moc"
