// The real application as a user starts it, on an X display with a window
// manager (openbox) and a system tray (trayer), in a network namespace of
// the test's own with the fake signing service: its main window comes back
// from the tray menu; documents chosen on disk in the history page's file
// dialog are signed with a software certificate of the database whose key
// opens with the master password (a text file gets a detached signature, a
// PDF is uploaded and comes back signed); each signed file is saved where
// the save dialog is told, and the history lists it. Qt's own file dialogs
// speak Portuguese, whatever the system's locale.
//
// Every click and key goes through the X server (xdotool) to the real
// windows, found by title and size. What the windows show (a notice's
// message, the history rows, where a button sits) cannot be read from
// outside: a helper preloaded into the application writes it to a file
// (tests/support/windowanswerer.cpp); it acts on nothing.
#include "apphome.h"
#include "certmaker.h"
#include "fakeservice.h"
#include "flowfixtures.h"
#include "xdesktop.h"

#include "crypto/masterpassword.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using namespace xdesktop;

namespace {

const QString kMasterPassword = QStringLiteral("mestra-de-teste-7");
const QString kHolder = QStringLiteral("52998224725");
const QByteArray kPolicy = "politicas.icpbrasil.gov.br/PA_AD_RB_v2_2.der";
const QByteArray kSignedPdf = "%PDF-1.4 contrato assinado\n%%EOF\n";

} // namespace

class AppSignatureTest : public QObject
{
    Q_OBJECT
    AppHome m_home;
    FakeService m_service;
    Tray m_tray;
    QProcess m_app;
    QString m_certificatePem;
    // The name the history gives the signer: the certificate's common name.
    QString m_signer;

    QString documents() const { return m_home.path() + QStringLiteral("/Documentos"); }
    QString signedFolder() const { return m_home.path() + QStringLiteral("/Assinados"); }
    QString report() const { return m_home.path() + QStringLiteral("/screens.json"); }

    // The visible windows as the application last reported them.
    QList<QJsonObject> shownWindows() const
    {
        QFile file(report());
        QList<QJsonObject> windows;
        if (!file.open(QIODevice::ReadOnly))
            return windows;
        for (const QJsonValue &window : QJsonDocument::fromJson(file.readAll()).object().value("windows").toArray())
            windows << window.toObject();
        return windows;
    }

    // The first mapped window of that title, once one shows; the search is
    // asked again rather than trusted twice, as a dialog can be remapped
    // between two searches.
    static QString firstTitled(const QString &title, int timeoutMs)
    {
        QString found;
        (void)QTest::qWaitFor(
            [&] {
                const QStringList ids = windowsTitled(title);
                found = ids.isEmpty() ? QString() : ids.first();
                return !found.isEmpty();
            },
            timeoutMs);
        return found;
    }

    // What shows, for a failure's message.
    QString shownReport() const
    {
        QStringList lines;
        for (const QJsonObject &window : shownWindows())
            lines << QString::fromUtf8(QJsonDocument(window).toJson(QJsonDocument::Compact));
        return lines.join(QLatin1Char('\n'));
    }

    // The newest shown window of that kind (a QML file, "MainWindow" or a
    // widget class) for which accept holds; empty when none shows in time.
    QJsonObject waitForWindow(const QString &kind, int timeoutMs,
                              const std::function<bool(const QJsonObject &)> &accept = nullptr)
    {
        QJsonObject found;
        (void)QTest::qWaitFor(
            [&] {
                for (const QJsonObject &window : shownWindows()) {
                    if (window.value("kind").toString() == kind && (!accept || accept(window)))
                        found = window;
                }
                return !found.isEmpty();
            },
            timeoutMs);
        return found;
    }

    // The main window on its history page, with the sign button placed.
    QJsonObject historyPage()
    {
        return waitForWindow("MainWindow", 15000, [](const QJsonObject &window) {
            return window.value("page").toString().contains(QLatin1String("Assinaturas"))
                   && place(window, "signButton").x() >= 0;
        });
    }

    static QPoint place(const QJsonObject &window, const QString &name)
    {
        const QJsonArray point = window.value("places").toObject().value(name).toArray();
        return point.size() == 2 ? QPoint(point.at(0).toInt(), point.at(1).toInt()) : QPoint(-1, -1);
    }

    // The notices shown, as "title|message": a failure says what went wrong.
    QStringList notices() const
    {
        QStringList seen;
        for (const QJsonObject &window : shownWindows()) {
            if (window.value("kind").toString() == QLatin1String("Warning.qml"))
                seen << window.value("popupTitle").toString() + QLatin1Char('|') + window.value("message").toString();
        }
        return seen;
    }

    // The service's requests of the signature, in order (the notification
    // poll left out).
    QStringList signatureRequests()
    {
        QStringList paths;
        for (const QJsonValue &record : m_service.requests()) {
            const QJsonObject object = record.toObject();
            const QString path = object.value("path").toString();
            if (object.value("kind").toString() == QLatin1String("http")
                && path != QLatin1String("/zep/signer/notification"))
                paths << path;
        }
        return paths;
    }

    // What a file dialog shows of Qt's own texts that is not Portuguese;
    // empty when its labels and buttons speak the interface's language.
    static QString untranslatedTexts(const QJsonObject &dialog, const QString &acceptText)
    {
        QStringList shown;
        for (const QJsonValue &text : dialog.value("texts").toArray())
            shown << text.toString();
        QStringList wrong;
        for (const QString &expected : {QStringLiteral("Procurar em:"), QStringLiteral("Arquivos do tipo:"),
                                        QStringLiteral("Cancelar"), acceptText}) {
            if (!shown.contains(expected))
                wrong << QStringLiteral("missing ") + expected;
        }
        for (const char *english : {"Look in:", "File &name:", "Files of type:", "&Open", "&Save", "Cancel"}) {
            if (shown.contains(QLatin1String(english)))
                wrong << QStringLiteral("shows ") + english;
        }
        return wrong.isEmpty() ? QString()
                               : wrong.join(QStringLiteral(", ")) + QStringLiteral(" in ") + shown.join('|');
    }

    // What a click that did not take saw: where it was aimed, what shows,
    // where the pointer is and where the window lies (xwininfo: xdotool's
    // reading of a managed window's position counts its frame twice).
    QString clickReport(const QString &window, const QPoint &aimedAt) const
    {
        return QStringLiteral("clicked at %1,%2 of window %3\n").arg(aimedAt.x()).arg(aimedAt.y()).arg(window)
               + shownReport() + QStringLiteral("\nunder the pointer: ") + xdotool({"getmouselocation"})
               + run(QStringLiteral("xwininfo"), {"-id", window});
    }

    void stopApplication()
    {
        if (m_app.state() == QProcess::NotRunning)
            return;
        m_app.terminate();
        if (!m_app.waitForFinished(10000))
            m_app.kill();
        m_app.waitForFinished(5000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariable("OSM_WINDOW_MANAGER") == QLatin1String("openbox"),
                 "runs on a display of its own with openbox (privatedisplay.sh)");
        QVERIFY(m_service.start());
        QVERIFY(QDir().mkpath(documents()) && QDir().mkpath(signedFolder()));

        // A software certificate of the database, its key under the master password.
        certmaker::PkeyPtr key = certmaker::makeRsaKey();
        certmaker::CertificateSpec profile = certmaker::icpCertificate(QStringLiteral("MARIA DA SILVA"), kHolder);
        profile.serialHex = "A1E2E001";
        const CertificateDAO record = flowfixtures::softwareRecord(key.get(), profile, kMasterPassword);
        m_certificatePem = record.certificate;
        m_signer = record.common_name;
        const MasterPasswordCheck check = makeMasterPasswordCheck(kMasterPassword);
        QVERIFY(m_home.seed({{"host", m_service.url()},
                             {"password_checker", check.passwordChecker},
                             {"salt", check.salt},
                             {"signature_folder", documents()},
                             {"log_debug", "true"}},
                            {}, {record}));
        // Phase 1 must name this certificate.
        QVERIFY(m_service.simulate({{"certificate", m_certificatePem}}));
        QVERIFY(m_tray.start());
    }

    void cleanupTestCase() { stopApplication(); }

    // What the application logged, for a failure's reader.
    void cleanup()
    {
        if (QTest::currentTestFailed())
            qInfo().noquote() << "The application's log:\n" << m_home.logText().right(20000);
    }

    void comesBackFromTheTray()
    {
        QProcessEnvironment env = m_home.environment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("LD_PRELOAD", OSM_WINDOW_ANSWERER);
        env.insert("OSM_SCREEN_REPORT", report());
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::ForwardedChannels);
        m_app.start(OSM_APP_PATH, QStringList());
        QVERIFY(m_app.waitForStarted());

        // A plain start shows the window; closed, it goes to the tray, and
        // the tray menu's "Abrir" brings it back.
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindows().isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(trayIcon().x() >= 0, 10000);
        QVERIFY(closeMainWindow());
        QVERIFY(useTrayMenuUntil({"Down", "Return"}, [] { return !mainWindows().isEmpty(); }));

        // The history page, empty.
        const QJsonObject main = historyPage();
        QVERIFY2(!main.isEmpty(), "the history page did not show");
        QCOMPARE(main.value("id").toString(), mainWindows().first());
        QCOMPARE(main.value("history").toArray(), QJsonArray());
    }

    void signsADocumentChosenOnDisk_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("chain");
        QTest::addColumn<QString>("standard");
        QTest::addColumn<QString>("savedAs");
        QTest::addColumn<QByteArray>("savedContent");
        QTest::addColumn<QString>("signer");
        QTest::addColumn<bool>("asksPassword");

        // A detached signature under the signature policy: the service's raw
        // signature is the file saved.
        QTest::newRow("detached") << "relatorio.txt" << QByteArray("Relatório anual: contas aprovadas.\n")
                                  << QStringList{"/zep/signer/client_token_app",
                                                 "/zep/restful/application/oauth/prepare_signer", "/zep/signer/phase1",
                                                 "/zep/signer/syncphase2"}
                                  << "CADES"
                                  << "relatorio_assinado.p7s" << QByteArray("\x30\x82signed-attributes ") + kPolicy
                                  << QString() << true;
        // A PDF is uploaded first and comes back signed from the service,
        // named for the signer the service reports. The key that the row
        // before unlocked stays unlocked (5 minutes by default): no prompt.
        QTest::newRow("pdf") << "contrato.pdf" << QByteArray("%PDF-1.4 contrato de locação\n%%EOF\n")
                             << QStringList{"/zep/signer/client_token_app",
                                            "/zep/signer/document/upload",
                                            "/zep/restful/application/oauth/prepare_signer",
                                            "/zep/signer/phase1",
                                            "/zep/signer/syncphase2",
                                            "/zep/signer/document"}
                             << "PADES"
                             << "contrato_assinado.pdf" << kSignedPdf << "Joao Da Silva" << false;
    }

    void signsADocumentChosenOnDisk()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, chain);
        QFETCH(QString, standard);
        QFETCH(QString, savedAs);
        QFETCH(QByteArray, savedContent);
        QFETCH(QString, signer);
        QFETCH(bool, asksPassword);
        if (signer.isEmpty())
            signer = m_signer;
        QFile document(documents() + QLatin1Char('/') + name);
        QVERIFY(document.open(QIODevice::WriteOnly));
        document.write(content);
        document.close();
        QVERIFY(m_service.clearRecords());
        // A detached signature carries the policy; a signature made into a
        // PDF does not, which makes the client fetch the signed document.
        QVERIFY(m_service.simulate({{"signature", QJsonObject{{"name", "SIGNED"}, {"policy", standard == "CADES"}}},
                                    {"document", QString::fromLatin1(kSignedPdf.toBase64())}}));
        const int entries = m_home.rows(QStringLiteral("SELECT id FROM signature")).size();

        // "Assinar" on the history page opens the file dialog in the
        // signature folder; the user types the document's name there.
        const QJsonObject main = historyPage();
        QVERIFY2(!main.isEmpty(), "the history page did not show");
        const QString chooserTitle = QStringLiteral("Selecione o arquivo que deseja assinar");
        const QPoint sign = place(main, "signButton");
        if (!clickUntil(main.value("id").toString(), sign, [&] { return !windowsTitled(chooserTitle).isEmpty(); }))
            QFAIL(qPrintable(clickReport(main.value("id").toString(), sign)));
        const QJsonObject chooser = waitForWindow("QFileDialog", 5000, [&](const QJsonObject &window) {
            return window.value("title").toString() == chooserTitle;
        });
        QCOMPARE(chooser.value("directory").toString(), documents());
        const QString chooserUntranslated = untranslatedTexts(chooser, "&Abrir");
        QVERIFY2(chooserUntranslated.isEmpty(), qPrintable(chooserUntranslated));
        const QString chooserWindow = firstTitled(chooserTitle, 10000);
        QVERIFY(!chooserWindow.isEmpty());
        activate(chooserWindow);
        type(name, {"Return"});
        QTRY_VERIFY_WITH_TIMEOUT(windowsTitled(chooserTitle).isEmpty(), 10000);

        // The master password, asked for the database key.
        if (asksPassword) {
            const QJsonObject prompt = waitForWindow("AskPassword.qml", 20000);
            QVERIFY2(!prompt.isEmpty(), qPrintable(notices().join(QLatin1Char('\n'))));
            QCOMPARE(prompt.value("popupMessage").toString(), QStringLiteral("Digite a senha mestra."));
            QCOMPARE(prompt.value("popupTitle").toString(), QStringLiteral("Assinatura Local"));
            QVERIFY(
                windowsTitled(QStringLiteral("Osmirandel"), QSize(300, 200)).contains(prompt.value("id").toString()));
            activate(prompt.value("id").toString());
            type(kMasterPassword, {"Return"});
        }

        // The signed file goes where the save dialog is told.
        const QString saveTitle = QStringLiteral("Salvar assinatura");
        const QString saveWindow = firstTitled(saveTitle, 30000);
        QVERIFY2(!saveWindow.isEmpty(), qPrintable(notices().join(QLatin1Char('\n'))));
        const QJsonObject saveDialog = waitForWindow("QFileDialog", 5000, [&](const QJsonObject &window) {
            return window.value("title").toString() == saveTitle;
        });
        const QString saveUntranslated = untranslatedTexts(saveDialog, "&Salvar");
        QVERIFY2(saveUntranslated.isEmpty(), qPrintable(saveUntranslated));
        const QString target = signedFolder() + QLatin1Char('/') + savedAs;
        const QString signedOn = QDate::currentDate().toString("dd/MM/yy");
        activate(saveWindow);
        xdotool({"key", "ctrl+a"});
        type(target, {"Return"});
        QTRY_VERIFY_WITH_TIMEOUT(windowsTitled(saveTitle).isEmpty(), 10000);

        QVERIFY(waitForWindow("AskPassword.qml", 0).isEmpty());
        const QJsonObject done = waitForWindow(
            "Warning.qml", 20000, [](const QJsonObject &window) { return place(window, "acceptButton").x() >= 0; });
        QCOMPARE(notices(), QStringList{"Assinatura Local|Assinaturas realizadas com sucesso"});
        const QPoint accept = place(done, "acceptButton");
        if (!clickUntil(done.value("id").toString(), accept, [&] { return notices().isEmpty(); }))
            QFAIL(qPrintable(clickReport(done.value("id").toString(), accept)));

        // The service saw the whole chain, found nothing wrong, and every raw
        // signature verified against the certificate and the digests it
        // handed out.
        QCOMPARE(signatureRequests(), chain);
        for (const QJsonValue &record : m_service.requests())
            QVERIFY2(FakeService::verdict(record.toObject()).isEmpty(),
                     qPrintable(FakeService::verdict(record.toObject()).join("; ")));
        const QJsonObject body = m_service.requestsTo("/zep/restful/application/oauth/prepare_signer")
                                     .at(0)
                                     .toObject()
                                     .value("json")
                                     .toObject();
        QCOMPARE(body.value("signer").toString(), kHolder);
        QCOMPARE(body.value("signature_standard").toString(), standard);
        QCOMPARE(body.value("hashes").toArray().at(0).toObject().value("hash").toString(),
                 QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toBase64()));
        QCOMPARE(m_service.requestsTo("/zep/signer/phase1").at(0).toObject().value("decoded_certificate").toString(),
                 m_certificatePem);
        QCOMPARE(m_service.requestsTo("/zep/signer/syncphase2").at(0).toObject().value("verified").toArray(),
                 QJsonArray({true, true}));

        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), savedContent);

        // A new entry in the history table and at the top of the history page.
        const QString comments = QStringLiteral("Assinado por: ") + signer;
        QCOMPARE(m_home.rows(QStringLiteral("SELECT id FROM signature")).size(), entries + 1);
        QCOMPARE(
            m_home.rows(QStringLiteral("SELECT file_type, company, details FROM signature ORDER BY id DESC LIMIT 1")),
            QList<QVariantList>({{"ZEP", target, comments}}));
        const QJsonObject history = waitForWindow("MainWindow", 5000, [&](const QJsonObject &window) {
            return window.value("history").toArray().size() == entries + 1;
        });
        QVERIFY(history.value("page").toString().contains(QLatin1String("Assinaturas")));
        const QJsonObject row = history.value("history").toArray().at(0).toObject();
        QCOMPARE(row.value("type_name").toString(), QStringLiteral("AL"));
        QCOMPARE(row.value("company").toString(), target);
        QCOMPARE(row.value("comments").toString(), comments);
        QVERIFY(
            QStringList({signedOn, QDate::currentDate().toString("dd/MM/yy")}).contains(row.value("date").toString()));

        // The typed password reached no log line.
        QVERIFY(!m_home.logText().contains(kMasterPassword));
    }

    // "Sair" from the tray ends the application as its shutdown does.
    void quitsFromTheTray()
    {
        QVERIFY(useTrayMenuUntil({"Up", "Return"}, [&] { return m_app.state() == QProcess::NotRunning; }));
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList missing = missingTools();
    if (!missing.isEmpty()) {
        printf("SKIP: needs %s\n", qPrintable(missing.join(QStringLiteral(", "))));
        return 77;
    }
    AppSignatureTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appsignature.moc"
