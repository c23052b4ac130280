// The unlock of the one-time-password page through Config, as the page
// drives it, on each system's branch (the edition text chooses it): the
// registry secret on Windows and macOS, the master password elsewhere and
// whenever the secret does not match. Prompts are answered through the
// recording bridge as a user would.

#include "logcapture.h"
#include "recordingutils.h"
#include "testhome.h"

#include "app/apphooks.h"
#include "core/config.h"
#include "core/masterpasswordsetting.h"
#include "core/systemreport.h"
#include "dao/socertificatedao.h"

#include "platformpaths.h"

#include <QDir>
#include <QGuiApplication>
#include <QTextDocumentFragment>
#include <QtTest>

namespace {

// Contains a letter outside ASCII and spaces, so the password has to survive registration and
// typing unchanged. It is also searched for in the log after the steps.
const QString kMaster = QStringLiteral("Senha-OTP ç 42");
// These texts are handed to SystemReport as the edition, so each branch can run on whichever
// system the tests are built.
const QString kLinux = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
const QString kWindows = QStringLiteral("Windows 10 Pro");
const QString kMac = QStringLiteral("macOS 14.2");
const QString kOtherSecret = QStringLiteral("segredo-de-outro-usuario");

// Written as newestPopup() puts a popup together: kind, title and message with bars between them.
// The message is plain text because the markup is removed first.
const QString kFirstUse = QStringLiteral("password|Tokenização|Como esta é sua primeira tokenização, será necessário "
                                         "cadastrar uma nova senha OTP");
const QString kAskMaster =
    QStringLiteral("password|Liberação da página Tokenizar|Informe a senha mestra do Osmirandel.");
// Differs from kAskMaster only in the message, and that difference shows which branch led to the
// prompt. The same master password answers both.
const QString kAskOtp = QStringLiteral("password|Liberação da página Tokenizar|Informe a senha OTP do Osmirandel.");
const QString kWrong = QStringLiteral("wrongPassword|Liberação|Senha OTP inválida");
const QString kResetQuestion =
    QStringLiteral("warning|Importação|Reiniciar a senha OTP irá APAGAR os certificados salvos e será preciso "
                   "importá-los novamente. Deseja continuar?");
const QString kResetDone = QStringLiteral("warning|Importação|Realize a importação dos certificados novamente.");

// Drops the markup of a message, so the expected texts above need not repeat it.
QString plain(const QString &richText)
{
    return QTextDocumentFragment::fromHtml(richText).toPlainText();
}

// The newest open popup as "kind|title|message", or "none".
QString newestPopup()
{
    // Popups already answered are not in this list, so a step sees only what is still waiting for
    // the user.
    const QList<RecordingUtils::Popup> shown = popups().open();
    if (shown.isEmpty())
        return QStringLiteral("none");
    const RecordingUtils::Popup &popup = shown.last();
    return popup.kind + QLatin1Char('|') + popup.title + QLatin1Char('|') + plain(popup.message);
}

QString registrySecret()
{
    // Reads through a new object on each call and not through Config, so a test can compare the
    // two places where the secret is kept.
    return SOCertificateDAO().readSecret();
}

} // namespace

class TokenizarTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;

    // One step of the page and the user, then what shows; false with the reason.
    bool play(const QString &step, Config *config, QString *why)
    {
        // A step reads "action => expected". For "lock => locked" the action is "lock" and the
        // expected state "locked"; for a popup the right side is its whole kind, title and
        // message.
        const QString action = step.section(QStringLiteral(" => "), 0, 0);
        const QString expected = step.section(QStringLiteral(" => "), 1);
        // Stays true for start and lock, which answer no popup and so cannot fail at this point.
        bool done = true;
        if (action == QLatin1String("start"))
            config->startAuthentication();
        else if (action.startsWith(QLatin1String("type:")))
            done = popups().typePassword(action.mid(5));
        else if (action == QLatin1String("cancel"))
            done = popups().cancelPassword();
        else if (action == QLatin1String("tryAgain"))
            done = popups().tryAgain();
        else if (action == QLatin1String("reset"))
            done = popups().confirm(QStringLiteral("wrongPassword"));
        else if (action == QLatin1String("confirm") || action == QLatin1String("reject"))
            done = action == QLatin1String("confirm") ? popups().confirm() : popups().reject();
        else if (action == QLatin1String("lock"))
            config->deAuthenticate();
        // Returns before looking at the result: with nothing answered, the state shown would
        // belong to the step before and hide the real reason.
        if (!done) {
            *why = QStringLiteral("no popup to answer for ") + action;
            return false;
        }
        QString seen;
        if (expected == QLatin1String("unlocked") || expected == QLatin1String("locked")) {
            seen = config->getAuthenticated() ? QStringLiteral("unlocked") : QStringLiteral("locked");
        } else if (expected == QLatin1String("registered")) {
            // Three conditions together: the password's checker is stored, biometry is noted as
            // unused, and the page is still locked. Registering alone must not open it.
            const bool registered = !Config::value(QStringLiteral("password_checker")).toString().isEmpty()
                                    && Config::value(QStringLiteral("used_biometry")).toString() == "false"
                                    && !config->getAuthenticated();
            seen = registered ? expected : QStringLiteral("not registered, or unlocked");
        } else if (expected == QLatin1String("no master password")) {
            seen = Config::value(QStringLiteral("password_checker")).toString().isEmpty() ? expected
                                                                                          : QStringLiteral("kept");
        } else {
            // Any other expected text describes a popup. With none open this gives "none", which
            // then appears in the failure message.
            seen = newestPopup();
        }
        if (seen != expected) {
            *why = step + QStringLiteral("\n   saw: ") + seen;
            return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        LogCapture::install();
        installApplicationHooks();
    }

    void init()
    {
        // Removes what the previous row left on disk before a new configuration is made. Otherwise
        // a password or secret from one row could decide the next.
        QDir(QString::fromStdString(platform::PlatformPaths::userRoot())).removeRecursively();
        TestHome::freshConfig(m_handle);
        // What setting the home up showed is not the test's.
        popups().clear();
        LogCapture::clear();
    }

    // The tests leave a function of their own in place as the source of the edition; it is taken
    // out once they are done.
    void cleanupTestCase() { SystemReport::setEditionSource(nullptr); }

    void unlock_data()
    {
        QTest::addColumn<QString>("edition");
        QTest::addColumn<bool>("masterPassword"); // registered before the first step
        QTest::addColumn<QString>("secret");      // "" none, "same" in both places, "other" in the registry only
        QTest::addColumn<QStringList>("steps");

        // The first password only registers, so the page must be started a second time and the
        // same password typed again before it opens.
        QTest::newRow("no master password: registration leaves the page locked")
            << kLinux << false << ""
            << QStringList{"start => " + kFirstUse, "type:" + kMaster + " => registered", "start => " + kAskMaster,
                           "type:" + kMaster + " => unlocked"};
        // Even on the Windows edition, registration comes first when there is no master password.
        // Cancelling stores nothing, so the next start asks the same again.
        QTest::newRow("no master password, the prompt cancelled")
            << kWindows << false << ""
            << QStringList{"start => " + kFirstUse, "cancel => no master password", "start => " + kFirstUse};
        // Locking forgets the unlock completely: the next start has to ask for the password again.
        QTest::newRow("Linux: right password")
            << kLinux << true << ""
            << QStringList{"start => " + kAskMaster, "type:" + kMaster + " => unlocked", "lock => locked",
                           "start => " + kAskMaster};
        QTest::newRow("Linux: wrong password, try again")
            << kLinux << true << ""
            << QStringList{"start => " + kAskMaster, "type:errada => " + kWrong, "tryAgain => " + kAskMaster,
                           "type:" + kMaster + " => unlocked"};
        QTest::newRow("Linux: the prompt rejected")
            << kLinux << true << "" << QStringList{"start => " + kAskMaster, "cancel => locked"};
        QTest::newRow("wrong password, reset question declined")
            << kLinux << true << ""
            << QStringList{"start => " + kAskMaster, "type:errada => " + kWrong, "reset => " + kResetQuestion,
                           "reject => " + kAskMaster, "type:" + kMaster + " => unlocked"};
        // The first confirm accepts the question and brings up the notice, the second closes that
        // notice. After this the page behaves as on first use.
        QTest::newRow("wrong password, master password reset")
            << kLinux << true << ""
            << QStringList{"start => " + kAskMaster,   "type:errada => " + kWrong,      "reset => " + kResetQuestion,
                           "confirm => " + kResetDone, "confirm => no master password", "start => " + kFirstUse};
        // With a master password but no secret, the start makes one and opens the page at once.
        // After locking, the second start finds that secret in both places and again asks nothing.
        QTest::newRow("Windows: no secret yet, made and unlocked without a prompt")
            << kWindows << true << "" << QStringList{"start => unlocked", "lock => locked", "start => unlocked"};
        QTest::newRow("Windows: the secrets match") << kWindows << true << "same" << QStringList{"start => unlocked"};
        QTest::newRow("macOS: the secrets match") << kMac << true << "same" << QStringList{"start => unlocked"};
        QTest::newRow("Windows: mismatch, right password")
            << kWindows << true << "other" << QStringList{"start => " + kAskOtp, "type:" + kMaster + " => unlocked"};
        // Trying again returns to the OTP prompt, not to the master password prompt of the Linux
        // rows.
        QTest::newRow("Windows: mismatch, wrong password")
            << kWindows << true << "other"
            << QStringList{"start => " + kAskOtp, "type:errada => " + kWrong, "tryAgain => " + kAskOtp};
    }

    void unlock()
    {
        QFETCH(QString, edition);
        QFETCH(bool, masterPassword);
        QFETCH(QString, secret);
        QFETCH(QStringList, steps);
        // The edition is captured by value because the function stays installed after this test
        // function has returned.
        SystemReport::setEditionSource([edition] { return edition; });
        Config *config = Config::instance();
        // Has to happen before the first step; without a master password each start would lead to
        // registration.
        if (masterPassword)
            QVERIFY(registerMasterPassword(kMaster));
        if (secret == QLatin1String("same")) {
            QVERIFY(SOCertificateDAO().saveOtpSecret(QStringLiteral("segredo-comum")));
            config->setSOPass(QStringLiteral("segredo-comum"));
        } else if (secret == QLatin1String("other")) {
            // Only the registry gets this value, while Config gets another one, so the comparison
            // fails and the password has to be asked for.
            QVERIFY(SOCertificateDAO().saveOtpSecret(kOtherSecret));
            config->setSOPass(QStringLiteral("segredo-desta-copia"));
        }
        // Forgets what the preparation logged, so the checks at the end speak only about the
        // steps.
        LogCapture::clear();

        for (const QString &step : steps) {
            QString why;
            QVERIFY2(play(step, config, &why), qPrintable(why));
        }

        if (secret == QLatin1String("other"))
            QVERIFY(LogCapture::contains("Error in SO tokenization auth - continuing with master password"));
        if (edition == kWindows && secret.isEmpty() && masterPassword) {
            // The new secret is in both places, a random UUID without braces.
            QCOMPARE(registrySecret().size(), 36);
            QCOMPARE(config->SOPass(), registrySecret());
            QVERIFY(!LogCapture::contains(registrySecret()));
        }
        QVERIFY(!LogCapture::contains(kMaster));
        QVERIFY(!LogCapture::contains(kOtherSecret));
    }

    // The secret made on Windows unlocks the next run too, without a prompt.
    void secretKeptAcrossRuns()
    {
        SystemReport::setEditionSource([] { return kWindows; });
        QVERIFY(registerMasterPassword(kMaster));
        Config::instance()->startAuthentication();
        QVERIFY(Config::instance()->getAuthenticated());
        const QString secret = registrySecret();

        Config *next = TestHome::restartConfig();
        QVERIFY(!next->getAuthenticated());
        next->startAuthentication();
        QVERIFY(next->getAuthenticated());
        QCOMPARE(registrySecret(), secret);
        QVERIFY(popups().open().isEmpty());
    }

    // Config's own flags around the unlocker.
    void configState()
    {
        SystemReport::setEditionSource([] { return kLinux; });
        QVERIFY(registerMasterPassword(kMaster));
        Config *config = Config::instance();
        config->deAuthenticate(); // before any unlocker exists
        QVERIFY(!config->getAuthenticating());
        config->startAuthentication();
        QVERIFY(config->getAuthenticating());
        // The order of these reads matters. getAuthenticating() was true just above; after
        // getAuthenticated() has been read and found false, it is expected to be false.
        QVERIFY(!config->getAuthenticated());  // still asking: the page stays locked...
        QVERIFY(!config->getAuthenticating()); // ...and is no longer being unlocked
        QVERIFY(popups().typePassword(kMaster));
        // Called after the password was accepted: beginning the token step must not lock the page
        // again.
        config->beginTokenBio();
        QVERIFY(config->getAuthenticated());
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // Builds the bridge now, while the application exists and before the first test could open a
    // popup.
    popups();
    TokenizarTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tokenizarbiometric.moc"
