// Key managers answered through the popup bridge as a user would answer it:
// one outcome per answer, and a token that sees each PIN at most once
// (counted by pkcs11-spy). No window: the bridge records and answers.

#include "testhome.h"
#include "flowfixtures.h"
#include "recordingutils.h"

#include "core/config.h"
#include "core/logging.h"
#include "crypto/errors.h"
#include "dao/database.h"
#include "keys/a1manager.h"
#include "keys/a3manager.h"
#include "smartcard/p11module.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QTextDocumentFragment>
#include <QtTest>

using namespace flowfixtures;

namespace {
// Drives A1Manager and A3Manager by two routes: authenticate() followed by scripted popup steps,
// and a direct getPrivateKey() call. watch() turns a manager's signals into an ordered list of
// strings, play() turns one step text of a row into an action on the recorded popups, and the test
// bodies compare the list with the row's expected events. For the token, markSpy() runs before the
// action and spySinceMark() after it, so a row counts its own logins alone. The database, the
// token and the spy log are made once in initTestCase() and shared; cleanup() requires that no
// PKCS#11 module is still loaded.
const QString kMaster = QStringLiteral("Senha mestra çãé Ü");
const QString kSpy = QStringLiteral("pkcs11-spy.so");
const QString kOk = QStringLiteral("CKR_OK");
const QString kBad = QStringLiteral("CKR_PIN_INCORRECT");

// A warning's body is rich text.
QString plainText(const QString &richText)
{
    // Going through a document fragment drops tags and resolves entities, so the tests compare the
    // text a user reads and do not depend on its markup.
    return QTextDocumentFragment::fromHtml(richText).toPlainText();
}

// What a manager reported, in order: "pass:<text>", "wrong", "cancel".
QStringList *watch(CertificateManager *manager)
{
    // The list lives as long as the manager, because the destroyed handler below deletes it. The
    // returned pointer must not be read once the manager has gone out of scope.
    auto *events = new QStringList;
    // The password is recorded with the event, so a row proves which one was handed on and not
    // just that one was.
    QObject::connect(manager, &CertificateManager::certificatePassword,
                     [events](QString pass) { events->append(QStringLiteral("pass:") + pass); });
    QObject::connect(manager, &CertificateManager::wrongPassword,
                     [events] { events->append(QStringLiteral("wrong")); });
    QObject::connect(manager, &CertificateManager::cancel, [events] { events->append(QStringLiteral("cancel")); });
    // destroyed is emitted by the QObject destructor, after the derived destructors have run, so a
    // signal sent while a manager is being torn down still finds the list alive.
    QObject::connect(manager, &QObject::destroyed, [events] { delete events; });
    return events;
}
} // namespace

// A slot ending in _data fills the rows for the slot of the same name. Qt Test runs the slots in
// declaration order and calls cleanup() after each row.
class KeyManagersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void a1Answers_data();
    void a1Answers();
    void a1WithoutPrompt_data();
    void a1WithoutPrompt();
    void a3Answers_data();
    void a3Answers();
    void a3TokenProblems_data();
    void a3TokenProblems();
    void a3WithoutPrompt_data();
    void a3WithoutPrompt();

private:
    // Plays one step on the popups; false when the expected window is missing.
    bool play(const QString &step, CertificateManager *manager);
    // Reads the whole log again and drops the results counted by the mark: with two results marked
    // and a third logged later, mid(2) returns just the third.
    QStringList spySinceMark() const { return spyLoginResults(m_spyLog).mid(m_spyMark); }
    void markSpy() { m_spyMark = spyLoginResults(m_spyLog).size(); }

    QSqlDatabase m_db;
    // One token serves all the a3 rows, so its state carries over: a login left open by one row
    // would change what the next row sees.
    Token m_token;
    QString m_spyLog;
    // Number of login results in the log when markSpy() last ran; at 0 the whole log counts.
    int m_spyMark = 0;
};

void KeyManagersTest::initTestCase()
{
    QVERIFY(TestHome::open(m_db));

    // The token has to exist before the spy log, because the log is placed in the directory of the
    // token's HSM.
    m_token = makeToken();
    // A failed makeToken() is known by its error text, and this check leaves the function before
    // hsm is dereferenced.
    QVERIFY2(m_token.error.isEmpty(), qPrintable(m_token.error));
    m_spyLog = m_token.hsm->dir() + QStringLiteral("/spy.log");
    useSpy(m_spyLog);
}

void KeyManagersTest::cleanup()
{
    // Windows left open by one row, even by a failed one, must not be there to be answered in the
    // next.
    popups().clear();
    // A manager that is gone holds no login and no module.
    QCOMPARE(P11Module::loadedPaths(), QStringList());
}

bool KeyManagersTest::play(const QString &step, CertificateManager *manager)
{
    // A step is "kind:argument", cut at the first colon: "wrong:tryAgainButton" gives "wrong" and
    // "tryAgainButton", and an argument may itself hold colons. "reject" has no colon, so its
    // argument is empty.
    const QString kind = step.section(QLatin1Char(':'), 0, 0);
    const QString arg = step.section(QLatin1Char(':'), 1);
    if (kind == QLatin1String("answer")) {
        // As a bridge that answers "rejectedButton" would, closing its prompt.
        popups().clear();
        // The text goes straight to the manager, past the bridge, so this is the one kind of step
        // that returns true without a window having been found.
        manager->loadPassword(arg);
        return true;
    }
    // The cancel button and the title bar both reach the caller as a cancel.
    if (kind == QLatin1String("type"))
        return popups().typePassword(arg);
    if (kind == QLatin1String("reject") || kind == QLatin1String("titlebar"))
        return popups().cancelPassword();
    // The buttons of the wrong-password and warning windows, by the signal each emits.
    const auto press = [&arg](const QString &popupKind) {
        // popupKind matters for the two calls further down: "reset:rejectButton" rejects the
        // warning, "wrong:rejectButton" the wrong-password window.
        if (arg == QLatin1String("tryAgainButton"))
            return popups().tryAgain();
        if (arg == QLatin1String("rejectButton"))
            return popups().reject(popupKind);
        // Any name other than the two above lands here, so a button that emits another signal
        // needs a branch of its own.
        return popups().confirm(popupKind); // acceptButton, forgotButton
    };
    if (kind == QLatin1String("wrong")) {
        // The text is compared before the press. On a mismatch && stops there, and the step fails
        // without touching the window.
        return popups().newestOpen(QStringLiteral("wrongPassword")).message == QStringLiteral("Senha inválida")
               && press(QStringLiteral("wrongPassword"));
    }
    // This is the question that follows forgotButton. It is a general warning window, so its
    // opening words are what tell it from other warnings.
    if (kind == QLatin1String("reset")) {
        return plainText(popups().newestOpen(QStringLiteral("warning")).message)
                   .startsWith(QLatin1String("Reiniciar a senha mestra"))
               && press(QStringLiteral("warning"));
    }
    // A mistyped step in a table fails its row here and is not passed over.
    return false;
}

void KeyManagersTest::a1Answers_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("events");
    // Text of the one window that may remain after the steps; empty means that none may. It also
    // tells a1Answers() whether a reset of the master password is expected.
    QTest::addColumn<QString>("warningLeft");

    const QString pass = QStringLiteral("pass:") + kMaster;
    const QString typeRight = QStringLiteral("type:") + kMaster;
    QTest::newRow("cancel button") << QStringList{"reject"} << QStringList{"cancel"} << QString();
    QTest::newRow("closed by title bar") << QStringList{"titlebar"} << QStringList{"cancel"} << QString();
    QTest::newRow("rejectedButton answer")
        << QStringList{"answer:rejectedButton"} << QStringList{"cancel"} << QString();
    // kMaster holds letters outside ASCII, so this row also covers the text encoding on the way
    // from the prompt to the key.
    QTest::newRow("right password with accents") << QStringList{typeRight} << QStringList{pass} << QString();
    // The wrong entry opens the wrong-password window, tryAgainButton brings the prompt back and
    // the right password ends the request. The events hold just the pass: while the user can still
    // try again, the caller hears nothing of the wrong entry.
    QTest::newRow("wrong, try again, right")
        << QStringList{"type:senha errada", "wrong:tryAgainButton", typeRight} << QStringList{pass} << QString();
    QTest::newRow("wrong, cancel") << QStringList{"type:senha errada", "wrong:rejectButton"} << QStringList{"cancel"}
                                   << QString();
    // Refusing the reset leads back to the password prompt and not to a cancel, which is why a
    // last typed step can still succeed.
    QTest::newRow("wrong, forgot, keep password, right")
        << QStringList{"type:x", "wrong:forgotButton", "reset:rejectButton", typeRight} << QStringList{pass}
        << QString();
    // Accepting the reset ends the request as a cancel, since the key that was asked for can no
    // longer be given.
    QTest::newRow("wrong, forgot, reset")
        << QStringList{"type:x", "wrong:forgotButton", "reset:acceptButton"} << QStringList{"cancel"}
        << QStringLiteral("Realize a importação dos certificados novamente.");
}

void KeyManagersTest::a1Answers()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, events);
    QFETCH(QString, warningLeft);

    // A value is stored first so that the last check can tell a reset, which empties it, from the
    // other outcomes, which leave it alone.
    Config::setValue(QStringLiteral("password_checker"), QStringLiteral("check value"));
    A1Manager manager(softwareRecord(kMaster), QStringLiteral("Conexão"));
    // Connected before authenticate(), so that an event emitted during that very call would be
    // recorded too.
    QStringList *seen = watch(&manager);
    manager.authenticate();
    const RecordingUtils::Popup prompt = popups().newestOpen(QStringLiteral("password"));
    QCOMPARE(prompt.kind, QStringLiteral("password"));
    QCOMPARE(prompt.message, QStringLiteral("Digite a senha mestra."));
    QCOMPARE(prompt.title, QStringLiteral("Conexão"));
    // Each step needs the window opened by the one before it, so the order in the row counts. The
    // first step that fails ends the test and is named in the report.
    for (const QString &step : steps)
        QVERIFY2(play(step, &manager), qPrintable(step));
    QCOMPARE(*seen, events);

    // Nothing is left waiting for the user, except the note after a reset.
    const QList<RecordingUtils::Popup> left = popups().open();
    if (warningLeft.isEmpty()) {
        QCOMPARE(left.size(), 0);
    } else {
        QCOMPARE(left.size(), 1);
        QCOMPARE(plainText(left.first().message), warningLeft);
    }
    // Both sides are flags: in the reset row the value is empty and a note was expected, so both
    // are true; in the other rows both are false.
    QCOMPARE(Config::value(QStringLiteral("password_checker")).toString().isEmpty(), !warningLeft.isEmpty());
}

void KeyManagersTest::a1WithoutPrompt_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("unreadableCertificate");
    // How the call ends: "key" is a returned key, "PasswordError" the exception, and "wrong" a
    // null key together with the wrongPassword signal.
    QTest::addColumn<QString>("outcome");

    QTest::newRow("right") << kMaster << false << "key";
    // The start of kMaster without its accented tail, so a password cut short there has to be
    // refused.
    QTest::newRow("wrong") << "Senha mestra" << false << "PasswordError";
    // The password is right here, yet the caller gets the wrong-password signal and no exception,
    // because the certificate cannot be read.
    QTest::newRow("certificate unreadable") << kMaster << true << "wrong";
}

void KeyManagersTest::a1WithoutPrompt()
{
    QFETCH(QString, password);
    QFETCH(bool, unreadableCertificate);
    QFETCH(QString, outcome);

    certmaker::PkeyPtr key;
    // key receives the pair the record was made from; the signature is verified against it at the
    // end.
    CertificateDAO record = softwareRecord(kMaster, &key);
    if (unreadableCertificate)
        record.certificate = QStringLiteral("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    A1Manager manager(record, QStringLiteral("Conexão"));
    QStringList *seen = watch(&manager);
    std::shared_ptr<UnlockedKey> unlocked;
    try {
        unlocked = manager.getPrivateKey(password);
    } catch (const PasswordError &e) {
        QCOMPARE(outcome, QStringLiteral("PasswordError"));
        QCOMPARE(e.message, QStringLiteral("Senha inválida"));
        // The exception takes the place of the signals: a caller without a prompt must not be told
        // twice.
        QCOMPARE(*seen, QStringList());
        return;
    }
    if (outcome == QLatin1String("wrong")) {
        QVERIFY(!unlocked);
        QCOMPARE(*seen, QStringList{"wrong"});
        return;
    }
    QVERIFY(unlocked && !unlocked->isToken());
    QCOMPARE(*seen, QStringList{QStringLiteral("pass:") + password});
    QString signature;
    // signHash() returns 0 on success and fills signature. The result is verified with the key
    // pair, which shows that the right private key was unlocked.
    QCOMPARE(unlocked->signHash(QString::fromLatin1(digestOf("documento")), signature), 0);
    QVERIFY(verifies(key.get(), digestOf("documento"), signature));
}

void KeyManagersTest::a3Answers_data()
{
    // held: another holder is logged in with the right PIN before the prompt.
    QTest::addColumn<bool>("held");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("events");
    // The login results the spy must show after the mark, in order. An empty list means that no
    // PIN reached the token.
    QTest::addColumn<QStringList>("logins");

    QTest::newRow("right PIN") << false << QStringList{"type:123456"} << QStringList{"pass:123456"} << QStringList{kOk};
    // Unlike the A1 prompt, a wrong PIN ends the request at once with "wrong". The single
    // CKR_PIN_INCORRECT would become two if the manager repeated the login by itself.
    QTest::newRow("wrong PIN costs one attempt")
        << false << QStringList{"type:000000"} << QStringList{"wrong"} << QStringList{kBad};
    QTest::newRow("cancel button") << false << QStringList{"reject"} << QStringList{"cancel"} << QStringList();
    QTest::newRow("closed by title bar") << false << QStringList{"titlebar"} << QStringList{"cancel"} << QStringList();
    QTest::newRow("rejectedButton answer")
        << false << QStringList{"answer:rejectedButton"} << QStringList{"cancel"} << QStringList();
    // With the token already logged in, the verdict has to come from a comparison, and it must be
    // the same as without a holder: "wrong" for 000000, a pass for 123456.
    QTest::newRow("logged in: wrong PIN compared, token spared")
        << true << QStringList{"type:000000"} << QStringList{"wrong"} << QStringList();
    QTest::newRow("logged in: right PIN compared")
        << true << QStringList{"type:123456"} << QStringList{"pass:123456"} << QStringList();
}

void KeyManagersTest::a3Answers()
{
    QFETCH(bool, held);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, events);
    QFETCH(QStringList, logins);

    const CertificateDAO record = tokenRecord(m_token, kSpy, kTokenCertSerial);
    std::shared_ptr<UnlockedKey> other;
    if (held) {
        // first is gone at the closing brace, so from there on other alone keeps the token logged
        // in.
        A3Manager first(record, QStringLiteral("Conexão"));
        other = first.getPrivateKey(QString::fromLatin1(kPin));
        QVERIFY(other);
    }
    // Set after the holder's own login, which would otherwise be counted against the row.
    markSpy();
    {
        // The manager has a block of its own, so it is gone before the log is read and before
        // other signs. A logout made on its way out would show up there.
        A3Manager manager(record, QStringLiteral("Conexão"));
        QStringList *seen = watch(&manager);
        manager.authenticate();
        const RecordingUtils::Popup prompt = popups().newestOpen(QStringLiteral("password"));
        QCOMPARE(prompt.kind, QStringLiteral("password"));
        QCOMPARE(prompt.message, QStringLiteral("Digite a senha do token : ") + kTokenLabel);
        for (const QString &step : steps)
            QVERIFY2(play(step, &manager), qPrintable(step));
        QCOMPARE(*seen, events);
        QCOMPARE(popups().open().size(), 0);
    }
    QCOMPARE(spySinceMark(), logins);
    if (other) {
        // The other holder's key still signs: nothing logged it out.
        QString signature;
        QCOMPARE(other->signHash(QString::fromLatin1(digestOf("a3")), signature), 0);
        QVERIFY(verifies(m_token.key.get(), digestOf("a3"), signature));
    }
}

void KeyManagersTest::a3TokenProblems_data()
{
    QTest::addColumn<QString>("module");
    // Empty keeps the serial of the real token, so that the row fails for its other reason.
    QTest::addColumn<QString>("tokenSerial");
    QTest::addColumn<QString>("certificateSerial");
    // Just the start of the error text, as details may follow it, for instance after the colon in
    // the last row.
    QTest::addColumn<QString>("message");

    QTest::newRow("token absent")
        << kSpy << "NO TOKEN" << kTokenCertSerial
        << "SmartCard não encontrado, verifique se o mesmo se encontra inserido no computador.";
    QTest::newRow("certificate not on the token") << kSpy << QString() << "FFEEDD"
                                                  << "Certificado não encontrado no token.";
    QTest::newRow("module absent") << "libnosuchmodule.so" << QString() << kTokenCertSerial
                                   << "Error initializing pkcs11 module:";
}

void KeyManagersTest::a3TokenProblems()
{
    QFETCH(QString, module);
    QFETCH(QString, tokenSerial);
    QFETCH(QString, certificateSerial);
    QFETCH(QString, message);

    CertificateDAO record = tokenRecord(m_token, module, certificateSerial);
    if (!tokenSerial.isEmpty())
        record.token_serial = tokenSerial;
    markSpy();
    // Both the prompt and the direct path refuse before any PIN is asked or sent.
    for (bool prompt : {true, false}) {
        A3Manager manager(record, QStringLiteral("Conexão"));
        QStringList *seen = watch(&manager);
        try {
            if (prompt)
                manager.authenticate();
            else
                manager.getPrivateKey(QString::fromLatin1(kPin));
            // Reached when neither call threw; QFAIL records the failure and leaves the function.
            QFAIL("no error");
        } catch (const P11Error &e) {
            // The code is 0 in all three rows, so the text is what tells the problems apart.
            QCOMPARE(e.code, 0);
            QVERIFY2(e.message.startsWith(message), qPrintable(e.message));
        }
        QCOMPARE(*seen, QStringList());
        QCOMPARE(popups().open().size(), 0);
    }

    // A PIN typed after the token left: a warning, and the caller hears a cancel.
    A3Manager manager(record, QStringLiteral("Conexão"));
    QStringList *seen = watch(&manager);
    // Called without authenticate(), which would throw for this record. On this route the error
    // must not escape as an exception, since the caller is a popup's answer.
    manager.loadPassword(QString::fromLatin1(kPin));
    const RecordingUtils::Popup warning = popups().newestOpen(QStringLiteral("warning"));
    QCOMPARE(warning.kind, QStringLiteral("warning"));
    QCOMPARE(warning.title, QStringLiteral("Erro ao recuperar certificado"));
    QVERIFY(plainText(warning.message).startsWith(QStringLiteral("Não foi possível recuperar o certificado")));
    QCOMPARE(*seen, QStringList{"cancel"});
    // Covers the three calls since the mark: authenticate(), getPrivateKey() and loadPassword().
    QCOMPARE(spySinceMark(), QStringList());
}

void KeyManagersTest::a3WithoutPrompt_data()
{
    QTest::addColumn<QString>("certificateSerial");
    QTest::addColumn<QString>("pin");
    // "key", "wrong", or else the full text of the P11Error that must be thrown.
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QStringList>("logins");

    QTest::newRow("right PIN") << kTokenCertSerial << "123456"
                               << "key" << QStringList{kOk};
    QTest::newRow("wrong PIN") << kTokenCertSerial << "000000"
                               << "wrong" << QStringList{kBad};
    // The PIN is accepted before the missing private key is noticed, hence one CKR_OK in the log
    // together with an error and no pass event.
    QTest::newRow("no key for the certificate") << kNoKeyCertSerial << "123456"
                                                << "Chave privada não se encontra no token." << QStringList{kOk};
}

void KeyManagersTest::a3WithoutPrompt()
{
    QFETCH(QString, certificateSerial);
    QFETCH(QString, pin);
    QFETCH(QString, outcome);
    QFETCH(QStringList, logins);

    markSpy();
    {
        A3Manager manager(tokenRecord(m_token, kSpy, certificateSerial), QStringLiteral("Conexão"));
        QStringList *seen = watch(&manager);
        try {
            std::shared_ptr<UnlockedKey> key = manager.getPrivateKey(pin);
            if (outcome == QLatin1String("wrong")) {
                QVERIFY(!key);
                QCOMPARE(*seen, QStringList{"wrong"});
            } else {
                // Also catches the row that expects an error: if nothing was thrown, its outcome
                // text is not "key" and the comparison fails.
                QCOMPARE(outcome, QStringLiteral("key"));
                QVERIFY(key && key->isToken());
                QCOMPARE(*seen, QStringList{"pass:" + pin});
                QString signature;
                QCOMPARE(key->signHash(QString::fromLatin1(digestOf("a3")), signature), 0);
                QVERIFY(verifies(m_token.key.get(), digestOf("a3"), signature));
            }
        } catch (const P11Error &e) {
            QCOMPARE(e.message, outcome);
            QCOMPARE(*seen, QStringList());
        }
    }
    // Checked after an exception too, since the number of logins matters however the call ended.
    QCOMPARE(spySinceMark(), logins);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Called so that the bridge exists before the first manager asks for a window.
    popups();
    KeyManagersTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keymanagers.moc"
