/*
 * Drives Config against a settings table in a test home and compares two views of each change:
 * what the object answers and what the row holds. Cases begin with
 * TestHome::freshDatabase(m_handle), so none depends on rows an earlier case left, and
 * TestHome::restartConfig() stands in for a new start on the same rows. The helpers in the unnamed
 * namespace go round Config: two speak SQL on Qt's default connection, so they need that
 * connection open, and one reads the day's log. initTestCase() has to install the message handler
 * first, or the log case would have nothing to read.
 */
#include "testhome.h"
#include "core/config.h"
#include "core/logging.h"
#include "dao/database.h"

#include "dataprotection.h"
#include "recordingutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

namespace {

// Counts the rows themselves because Config::value() answers with one value however many rows
// share the key. A query that fails also ends as 0, since an invalid QVariant converts to 0, so a
// 0 here does not prove the table was reached.
int rowCount(const QString &key)
{
    QSqlQuery query;
    query.prepare("SELECT COUNT(*) FROM configuration WHERE configuration_name = ?");
    query.addBindValue(key);
    query.exec();
    query.next();
    return query.value(0).toInt();
}

// Writes past Config::setValue(), which is how a case gets a second row for one key or a secret
// stored in clear text. QVERIFY returns from this helper only: a failed insert marks the case as
// failed, but the caller goes on to its next line.
void insertRaw(const QString &key, const QString &value)
{
    QSqlQuery query;
    query.prepare("INSERT INTO configuration (configuration_name, configuration_value) VALUES (?, ?)");
    query.addBindValue(key);
    query.addBindValue(value);
    QVERIFY(query.exec());
}

// Opens the file anew on each call, so it holds what the handler has written up to then. If the
// file cannot be opened the result is an empty string, which a check for absent text would accept.
QString todayLog()
{
    QFile file(logsDir() + "/" + logFileName(QDate::currentDate()));
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

} // namespace

// Qt Test runs the private slots in order of declaration, and a slot whose name ends in _data
// fills the table for the slot of the same name. m_handle outlives the single case because
// freshDatabase() is given the same handle again and again.
class ConfigTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;

private slots:
    // Runs once, before the other slots. The home is reset before the handler is installed, so no
    // message goes through the handler into a home about to be reset.
    void initTestCase()
    {
        TestHome::reset();
        qInstallMessageHandler(logMessageHandler);
    }

    void freshDatabaseDefaults()
    {
        Config *config = TestHome::freshDatabase(m_handle);
        QCOMPARE(config->passwordDurationMinutes(), 5);
        QCOMPARE(config->politicaSenhaValue(), 1);
        QCOMPARE(config->politicaSenhaText(), QString("Guardar senha por 5 minutos"));
        QCOMPARE(config->historicoValue(), 15);
        QCOMPARE(config->historicoText(), QString("Guardar as últimas 15 mensagens"));
        QCOMPARE(config->tempoConexaoText(), QString("A conexão de certificado durará 30 minutos"));
        QCOMPARE(config->host(), QString(OSM_DEFAULT_HOST));
        QCOMPARE(config->updateOptionText(), QString("Atualização automática"));
        QVERIFY(!config->manualProxy());
        QVERIFY(!config->logDebug());
        // With no manual proxy chosen, Qt is left to follow the system's proxy settings.
        QCOMPARE(QNetworkProxyFactory::usesSystemConfiguration(), true);

        const QList<QPair<QString, QString>> rows{
            {"anonymous_user", "false"}, {"username", ""},       {"user_password", ""}, {"so_pass", ""},
            {"otp_enable", ""},          {"log_debug", "false"}, {"proxy_port", "443"}, {"manual_proxy", "false"},
            {"machine_id", ""}};
        // The key is appended to both sides so that a failed comparison names the row it belongs
        // to, since the loop shares one source line.
        for (const auto &row : rows)
            QCOMPARE(TestHome::storedSetting(row.first) + " for " + row.first, row.second + " for " + row.first);
        // Only checked for being filled; which folder it is stays open.
        QVERIFY(!TestHome::storedSetting("signature_folder").isEmpty());
    }

    // One long walk over a single Config object. The blocks build on each other, so moving one
    // changes what the later ones start from.
    void setters()
    {
        Config *config = TestHome::freshDatabase(m_handle);
        config->setManualProxy(true);
        config->setProxyHost("proxy.example");
        config->setProxyPort("3128");
        config->setAnonymousUser(true);
        config->setProxyUsernameAndPassword("maria", "s3nh@-proxy");
        // The setters reach Qt's application-wide proxy without a restart. The port goes in as
        // text and must come out as the number 3128.
        QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QString("proxy.example"));
        QCOMPARE(QNetworkProxy::applicationProxy().port(), quint16(3128));
        QCOMPARE(QNetworkProxy::applicationProxy().user(), QString("maria"));

        // Switching the manual proxy off also resets its details: host, user and password become
        // empty, the port goes back to 443 and anonymous_user to false. The values set above
        // differ from these, so the reset is visible.
        config->setManualProxy(false);
        QCOMPARE(TestHome::storedSetting("proxy_host"), QString(""));
        QCOMPARE(TestHome::storedSetting("proxy_port"), QString("443"));
        QCOMPARE(TestHome::storedSetting("anonymous_user"), QString("false"));
        QCOMPARE(TestHome::storedSetting("username"), QString(""));
        QCOMPARE(TestHome::storedSetting("user_password"), QString(""));
        QCOMPARE(TestHome::storedSetting("manual_proxy"), QString("false"));

        // An empty port is replaced by the default instead of being stored.
        config->setProxyPort("");
        QCOMPARE(TestHome::storedSetting("proxy_port"), QString("443"));

        // The number passed in is not the number read back: 3 is read as 4, shown as 4 hours, and
        // 6 is read as 10, shown as one day.
        config->setTempoConexaoValue(3);
        QCOMPARE(config->tempoConexaoValue(), 4);
        QCOMPARE(config->tempoConexaoText(), QString("A conexão de certificado durará 4 horas"));
        config->setTempoConexaoValue(6);
        QCOMPARE(config->tempoConexaoValue(), 10);
        QCOMPARE(config->tempoConexaoText(), QString("A conexão de certificado durará 1 dia"));
        config->setTempoOTPValue(1);
        QCOMPARE(config->tempoOTPText(), QString("O OTP durará 1 horas"));
        // The one-time-password choice is translated too: 5 is read as 8.
        config->setTempoOTPValue(5);
        QCOMPARE(config->tempoOTPValue(), 8);

        // definePoliticaSenhaText() changes the text and signals it once, but leaves
        // politicaSenhaValue() at 1. The row is checked after persistPasswordDurationValue(),
        // which stores minutes: 8 hours are 8 x 60 = 480.
        QSignalSpy textSpy(config, &Config::politicaSenhaTextChanged);
        config->definePoliticaSenhaText(4);
        QCOMPARE(textSpy.count(), 1);
        QCOMPARE(config->politicaSenhaText(), QString("Guardar senha por 8 horas"));
        QCOMPARE(config->politicaSenhaValue(), 1);
        config->persistPasswordDurationValue();
        QCOMPARE(TestHome::storedSetting("save_password_duration_in_minutes"), QString("480"));
        // A choice with no text of its own gives an empty text and leaves the duration at the 480
        // minutes set before.
        config->setPoliticaSenhaValue(9);
        QCOMPARE(config->politicaSenhaText(), QString());
        QCOMPARE(config->passwordDurationMinutes(), 480);

        config->setHistoricoValue(30);
        config->persistHistoricoValue();
        QCOMPARE(TestHome::storedSetting("n_historico"), QString("30"));

        config->setUpdateOption("automatic");
        QCOMPARE(config->updateOptionText(), QString("Atualização automática"));
        // The stored word maps to a number, 0 for disabled, 1 for confirmation and 2 for
        // automatic; the Portuguese text shown is separate from both.
        QCOMPARE(Config::updateOptionFromText("automatic"), 2);
        QCOMPARE(Config::updateOptionFromText("Disabled"), 0);
        QCOMPARE(Config::updateOptionFromText("Confirmation"), 1);

        QSignalSpy hostSpy(config, &Config::hostChanged);
        config->setHost("https://outro.example");
        QCOMPARE(hostSpy.count(), 1);
        QCOMPARE(TestHome::storedSetting("host"), QString("https://outro.example"));

        // An empty folder must not end up as an empty row.
        config->setSignatureFolder("");
        QVERIFY(!TestHome::storedSetting("signature_folder").isEmpty());
        // A second row is planted so that the setter has a duplicate to clear: one row must
        // remain. The path has a space, an accent and an apostrophe, which must come through the
        // SQL and the URL form unchanged.
        insertRaw("signature_folder", "x");
        config->setSignatureFolder("/tmp/dona d'água");
        QCOMPARE(rowCount("signature_folder"), 1);
        QCOMPARE(config->signatureFolder(), QUrl::fromLocalFile("/tmp/dona d'água").toString());
        // A value that is already a file URL is given back as it is, not wrapped a second time.
        Config::setValue("signature_folder", "file:///tmp/pasta/");
        QCOMPARE(config->signatureFolder(), QUrl::fromLocalFile("/tmp/pasta/").toString());
    }

    // The service address is kept without trailing slashes; what is left
    // of it must not be empty.
    void hostWithoutTrailingSlashes_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("kept"); // empty: refused with the warning
        QTest::newRow("one") << "https://a.example/"
                             << "https://a.example";
        // All three slashes go, while the port before them stays.
        QTest::newRow("several") << "http://a.example:8080///"
                                 << "http://a.example:8080";
        QTest::newRow("after a path") << "https://a.example/base/"
                                      << "https://a.example/base";
        QTest::newRow("none") << "https://a.example"
                              << "https://a.example";
        // Nothing is left after stripping, so the empty second column sends this row into the
        // refusal branch.
        QTest::newRow("slashes alone") << "///"
                                       << "";
    }
    void hostWithoutTrailingSlashes()
    {
        QFETCH(QString, given);
        QFETCH(QString, kept);
        Config *config = TestHome::freshDatabase(m_handle);
        // Set before the recorder and the spy exist, so that this first change is not counted
        // among their results.
        config->setHost("https://before.example");
        RecordingUtils popups;
        QSignalSpy changed(config, &Config::hostChanged);
        config->setHost(given);
        // A refused address must leave no trace but the warning: no signal, the same host in the
        // object and the same host in the row.
        if (kept.isEmpty()) {
            QCOMPARE(changed.count(), 0);
            QCOMPARE(config->host(), QString("https://before.example"));
            QCOMPARE(TestHome::storedSetting("host"), QString("https://before.example"));
            QCOMPARE(popups.open("warning").size(), 1);
            QCOMPARE(popups.open("warning").first().message, QString("O Endereço não pode ser vazio"));
            return;
        }
        QCOMPARE(changed.count(), 1);
        QCOMPARE(config->host(), kept);
        QCOMPARE(TestHome::storedSetting("host"), kept);
        QCOMPARE(popups.open().size(), 0);
    }

    // A row stored with a trailing slash is read without it and stored
    // again cleaned at start.
    void storedHostCleanedAtStart()
    {
        TestHome::freshDatabase(m_handle);
        // Written through the static setValue(), because setHost() would strip the slashes before
        // storing.
        Config::setValue("host", "https://antigo.example//");
        Config *config = TestHome::restartConfig();
        QCOMPARE(config->host(), QString("https://antigo.example"));
        QCOMPARE(TestHome::storedSetting("host"), QString("https://antigo.example"));
        // The cleaned address replaces the old row rather than joining it.
        QCOMPARE(rowCount("host"), 1);
    }

    void duplicateRowsAndExactKeys()
    {
        TestHome::freshDatabase(m_handle);
        insertRaw("chave", "primeira");
        insertRaw("chave", "segunda");
        // With two rows for one key the first one inserted is the one read.
        QCOMPARE(Config::value("chave").toString(), QString("primeira"));
        // Storing collapses the duplicates into one row; otherwise the old first row would go on
        // hiding the new value.
        QVERIFY(Config::setValue("chave", "nova"));
        QCOMPARE(rowCount("chave"), 1);
        // Keys are matched by exact case, so the capital letter finds nothing.
        QVERIFY(!Config::value("Chave").isValid());
        QVERIFY(Config::removeValue("chave"));
        QVERIFY(!Config::value("chave").isValid());
    }

    void machineIdSurvivesRestart()
    {
        Config *config = TestHome::freshDatabase(m_handle);
        // The identifier is the machine's own id, a colon and 36 further characters. The last
        // check fails if that tail is made afresh at a start instead of being kept.
        const QString id = config->getMachineId();
        QVERIFY(id.startsWith(machineId() + ":"));
        QCOMPARE(id.size(), machineId().size() + 1 + 36);
        QCOMPARE(TestHome::restartConfig()->getMachineId(), id);
    }

    void secretsProtectedAtRestAndNeverLogged()
    {
        Config *config = TestHome::freshDatabase(m_handle);
        // The lines about stored settings are debug lines, which are written only while log_debug
        // is on. With it off the log would hold no secret for the wrong reason.
        config->setLogDebug(true);
        config->setSOPass("sopass-segredo-1");
        config->setProxyUsernameAndPassword("jose", "proxy-segredo-2");
        Config::setValue("totp_seed", "seed-segredo-3");
        Config::setValue("password_checker", "checker-segredo-4");
        Config::setValue("salt", "salt-segredo-6");
        Config::setValue("a1b2c3-connection-code", "zep://link?code_challenge=desafio-5");

        // These three must be stored in protected form. The other values set above are looked for
        // only in the log.
        for (const QString &key : {QString("so_pass"), QString("user_password"), QString("totp_seed")}) {
            const QString stored = TestHome::storedSetting(key);
            QVERIFY2(platform::DataProtection::isProtected(stored.toStdString()), qPrintable(key));
            QVERIFY(!stored.contains("segredo"));
        }
        QCOMPARE(Config::value("totp_seed").toString(), QString("seed-segredo-3"));
        QCOMPARE(TestHome::restartConfig()->SOPass(), QString("sopass-segredo-1"));

        const QString log = todayLog();
        // Most entries are parts of values, but a1b2c3 comes from a key, so a key's name can be
        // private as well.
        for (const char *secret :
             {"segredo-1", "segredo-2", "segredo-3", "segredo-4", "a1b2c3", "desafio-5", "segredo-6"})
            QVERIFY2(!log.contains(secret), secret);
        // Shows that storing so_pass was logged at all, which gives the absences above their
        // meaning.
        QVERIFY(log.contains("Set config value:  \"so_pass\""));
        // Taken from instance() again because restartConfig() has run since config was fetched.
        Config::instance()->setLogDebug(false);
    }

    void olderClearValuesAndUnreadableValues()
    {
        TestHome::freshDatabase(m_handle);
        // The existing row goes first, since the first row is the one read and would hide the
        // planted one.
        Config::removeValue("so_pass");
        insertRaw("so_pass", "valor-antigo-em-claro");
        QCOMPARE(TestHome::restartConfig()->SOPass(), QString("valor-antigo-em-claro"));
        // Written back protected by the start that read it.
        QVERIFY(platform::DataProtection::isProtected(TestHome::storedSetting("so_pass").toStdString()));

        Config::removeValue("totp_seed");
        // The marker is there but what follows cannot be unwrapped. The reader then gets an
        // invalid value, not the raw text.
        insertRaw("totp_seed", QString(platform::DataProtection::prefix) + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
        QVERIFY(!Config::value("totp_seed").isValid());
    }

    // A secret whose own text begins with the protected form's marker (a
    // proxy password, say) is wrapped like any other and read back whole.
    void secretsThatLookProtected_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        const QString marker = QString::fromLatin1(platform::DataProtection::prefix);
        QTest::newRow("proxy password") << "user_password" << marker + "minha-senha";
        QTest::newRow("operating-system secret") << "so_pass" << marker;
        QTest::newRow("seed that is a protected text")
            << "totp_seed" << marker + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    }
    // If setValue() took the marker as proof that a value is already protected, these would be
    // stored as they are. The stored text must therefore differ from the value given, even when
    // the value is the marker alone.
    void secretsThatLookProtected()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        TestHome::freshDatabase(m_handle);
        // The proxy password is kept over a restart only with a proxy that asks for it.
        QVERIFY(Config::setValue("manual_proxy", "true"));
        QVERIFY(Config::setValue("anonymous_user", "true"));
        QVERIFY(Config::setValue(key, value));
        QVERIFY(TestHome::storedSetting(key) != value);
        QVERIFY(!TestHome::storedSetting(key).contains("minha-senha"));
        QCOMPARE(Config::value(key).toString(), value);
        // The restart happens before the read, so this value comes from the row and the new
        // object.
        QCOMPARE(TestHome::restartConfig()->value(key).toString(), value);
    }
};

// qExec() returns the number of failed tests, which becomes the exit code, so 0 means success.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ConfigTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_config.moc"
