// The import flow as the screens and a user drive it: PKCS#12 files into the
// user's store, cloud certificates through the provider's authorisation and
// the behaving fake service's discovery, the choice windows and the import
// link of a second start. Popups reach the recording bridge, which answers
// them as a user would; the system browser is a stand-in.

#include "certmaker.h"
#include "flowfixture.h"
#include "logcapture.h"
#include "recordingutils.h"
#include "testhome.h"
#include "zeptest.h"

#include "app/apphooks.h"
#include "core/config.h"
#include "core/startup.h"
#include "dao/certificatedao.h"
#include "dao/socertificatedao.h"
#include "flows/importflow.h"
#include "models/certificadomodel.h"
#include "network/conexaomodel.h"
#include "network/messagereceiver.h"

#include "certstore.h"
#include "platformpaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QGuiApplication>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace certmaker;
using namespace FlowFixture;

namespace {

// The ç makes the encoding count: the file is protected with kPassword.toUtf8(), while the prompt
// receives the QString, so an import succeeds just when the typed text is encoded to match.
const QString kPassword = QStringLiteral("Senha-do-Arquivo ç7");
// These expected texts have the "title|message" form that shown() builds. They are compared whole,
// so accents and line breaks count too.
const QString kImported = QStringLiteral("Importação|Certificado importado com sucesso");
const QString kNotIcp =
    QStringLiteral("Importação|Não é possível importar esse certificado. Selecione um certificado ICP-Brasil.");
const QString kWrongPassword = QStringLiteral("Importação|Senha do certificado inválida");
// Shared by the two 426 rows of cloudFailures_data: the status alone must lead to this text, since
// one row sends a JSON body and the other an empty one.
const QString kOldVersion = QStringLiteral(
    "Importação|Erro durante a importação:\n\nNão é possível executar a ação porque a versão deste aplicativo está "
    "muito antiga. Por favor, atualize para a mais atual e repita o procedimento.\n");

// The open popups of a kind as "title|message", oldest first.
QStringList shown(const QString &kind)
{
    QStringList seen;
    // Takes just the popups still open. A notice that was already answered is missing here, so the
    // data-driven import tests walk popups().popups() instead.
    for (const RecordingUtils::Popup &popup : popups().open(kind))
        seen << popup.title + QLatin1Char('|') + popup.message;
    return seen;
}

// Converts to the vector type that CertContext::der() is compared with, as QCOMPARE wants the same
// type on both sides.
std::vector<unsigned char> bytes(const QByteArray &data)
{
    return std::vector<unsigned char>(data.begin(), data.end());
}

// Opens the store anew on each call, so it reads what the flow left there and not a cached view.
// The entries outlive the store handle, which closes with the if block. A store that does not open
// gives an empty list, as an empty store does.
QList<platform::CertContext> storeEntries()
{
    QList<platform::CertContext> entries;
    if (auto store = platform::CertStore::openCurrentUser()) {
        for (const platform::CertContext &entry : store->certificates())
            entries << entry;
    }
    return entries;
}

// Reads the table with plain SQL on the default database connection, past the DAO under test. The
// rows come sorted by serial, not by insertion, so expected lists must be sorted as well.
QStringList tableSerials()
{
    QStringList serials;
    QSqlQuery query(QStringLiteral("SELECT serial FROM certificate ORDER BY serial"));
    while (query.next())
        serials << query.value(0).toString();
    return serials;
}

// "missing": no components.xml (counts as installed); "without": the list
// without the provider component; "with": the list naming it.
void writeComponents(const QString &components)
{
    const QString path = homeDir() + QStringLiteral("/components.xml");
    // Removed before the kind is looked at, so that "missing" does not find the file of an earlier
    // row. The result is ignored because there may be no file yet.
    QFile::remove(path);
    if (components == QLatin1String("missing"))
        return;
    QByteArray xml = "<Packages><Package><Name>app</Name><Title>Osmirandel</Title><Version>1.0.0</Version></Package>";
    // The component id has to be a string literal macro, since it is joined with the literals
    // beside it at compile time.
    if (components == QLatin1String("with"))
        xml +=
            "<Package><Name>" OSM_CSP_COMPONENT_ID "</Name><Title>Módulo CSP</Title><Version>1.0</Version></Package>";
    xml += "</Packages>";
    // QVERIFY returns from this helper and not from the calling test: a failed write marks the
    // test as failed, but its body goes on.
    QVERIFY(writeFile(path, xml));
}

} // namespace

// Drives ImportFlow through its public calls and the popups it raises, then judges it by the
// warnings, the certificate table and the platform store. init() runs before each data row, so
// rows do not depend on one another, while the fake service, the RSA key and the file directory
// last for the whole run.
class ImportFlowTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    FakeService m_service;
    // One key serves all certificates made here, as generating RSA keys is slow. The certificates
    // differ in subject, policy, serial or validity instead.
    PkeyPtr m_key = makeRsaKey();
    QTemporaryDir m_files;

    // Runs the provider's page and hands its redirect over as a second start would.
    bool authorizeAtProvider(BrowserStandIn &browser)
    {
        // The authorisation page is opened asynchronously, so this waits up to ten seconds while
        // events are processed. Without a page it returns false, which fails the caller's QVERIFY.
        if (!QTest::qWaitFor([&browser] { return !browser.opened.isEmpty(); }, 10000))
            return false;
        const QString redirect = m_service.visit(browser.opened.last());
        ConexaoModel model;
        // Receiver and model live just for this call, so the redirect must reach the waiting flow
        // by a route that does not depend on them afterwards.
        MessageReceiver receiver(&model, nullptr);
        // The message is laid out like a command line: the program's path, a space and the
        // redirect, as UTF-8 bytes.
        receiver.receivedMessage(3, ("/opt/osmirandel/Osmirandel " + redirect).toUtf8());
        return !redirect.isEmpty();
    }

    // The flow's request to the service is over once its loading popup has closed.
    static bool loadingClosed()
    {
        // Returns true at once when no loading popup is open, so call it after the request has
        // been started. The dialogs and notices that follow from the answer can be checked
        // afterwards.
        return QTest::qWaitFor([] { return popups().open(QStringLiteral("loading")).isEmpty(); }, 10000);
    }

private slots:
    // If the service cannot be prepared, QtTest skips the test functions instead of letting them
    // fail one by one.
    void initTestCase() { QVERIFY(FlowFixture::prepare(m_service)); }

    void init()
    {
        // The tests compare exact numbers of store entries, so certificates and bindings of an
        // earlier row have to go before the next one starts.
        QDir(QString::fromStdString(platform::PlatformPaths::userRoot())).removeRecursively();
        // A connected certificate left by an earlier row would break the rows of cloudImport that
        // expect an empty serial and a stopped connection timer.
        CertificateDAO::clearConnectionCertificate();
        QVERIFY(freshHome(m_handle, m_service));
        // What setting the home up showed is not the test's.
        popups().clear();
        LogCapture::clear();
    }

    // ---- PKCS#12 files ---------------------------------------------------------------

    void softwareImport_data()
    {
        // The rows change one input at a time against "modern file", so a failing row points at
        // the input it names.
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QString>("organisation");
        QTest::addColumn<QString>("policy");
        QTest::addColumn<bool>("connection");     // through the connection window
        QTest::addColumn<QStringList>("answers"); // passwords typed, "retry" for "Ok" on the wrong-password notice
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QString>("type"); // as the store listing shows it; empty: not imported

        // The number after 2.16.76.1.2 decides the type: 1 in this policy gives "A1", 3 in
        // 2.16.76.1.2.3.4 gives "A3", and 9 in 2.16.76.1.2.9.1 is refused.
        const QString a1 = QStringLiteral("2.16.76.1.2.1.9");
        QTest::newRow("modern file") << false << "ICP-Brasil" << a1 << false << QStringList{kPassword}
                                     << QStringList{kImported} << "A1";
        QTest::newRow("legacy file") << true << "ICP-Brasil" << a1 << false << QStringList{kPassword}
                                     << QStringList{kImported} << "A1";
        QTest::newRow("A3 policy") << false << "ICP-Brasil"
                                   << "2.16.76.1.2.3.4" << false << QStringList{kPassword} << QStringList{kImported}
                                   << "A3";
        // The password is still asked for and accepted here, because the organisation can be read
        // from the certificate once the file is open.
        QTest::newRow("other organisation")
            << false << "Autoridade Qualquer" << a1 << false << QStringList{kPassword} << QStringList{kNotIcp} << "";
        // The store listing is case-sensitive: what it would not list is not imported.
        QTest::newRow("organisation in upper case")
            << false << "ICP-BRASIL" << a1 << false << QStringList{kPassword} << QStringList{kNotIcp} << "";
        QTest::newRow("policy the listing does not accept")
            << false << "ICP-Brasil"
            << "2.16.76.1.2.9.1" << false << QStringList{kPassword} << QStringList{kNotIcp} << "";
        // "errada" raises the wrong-password notice, "retry" confirms it, and a new prompt must
        // then be open for the right password. Both notices are expected, in that order.
        QTest::newRow("wrong password, then the right one")
            << false << "ICP-Brasil" << a1 << false << QStringList{"errada", "retry", kPassword}
            << QStringList{kWrongPassword, kImported} << "A1";
        // Coming from the connection window changes the prompt's title to "Conexão", but the
        // success notice and the store entry are those of a plain import.
        QTest::newRow("connection imports the same way")
            << false << "ICP-Brasil" << a1 << true << QStringList{kPassword} << QStringList{kImported} << "A1";
        // "rejectedButton" goes through typePassword like a password; it is the answer that stands
        // for cancelling. The flow must then stay silent and leave the store empty.
        QTest::newRow("prompt cancelled")
            << false << "ICP-Brasil" << a1 << false << QStringList{"rejectedButton"} << QStringList() << "";
    }

    void softwareImport()
    {
        QFETCH(bool, legacy);
        QFETCH(QString, organisation);
        QFETCH(QString, policy);
        QFETCH(bool, connection);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, warnings);
        QFETCH(QString, type);

        CertificateSpec profile = icpCertificate(QStringLiteral("MARIA DE SOUZA"), QStringLiteral("12345678901"));
        // Replaces the ready-made subject to put the row's organisation in. The common name keeps
        // the pattern of holder name, colon and eleven-digit number.
        profile.subject = {
            {"C", "BR", StringType::Printable}, {"O", organisation}, {"CN", "MARIA DE SOUZA:12345678901"}};
        profile.policies = QStringList{policy};
        // The leading zero must survive: the listing is expected to show eight digits and signHash
        // finds the key by the same text, so "A1B2C3D" would not do.
        profile.serialHex = "0A1B2C3D";
        const X509Ptr certificate = makeCertificate(m_key.get(), profile);
        // The file is named after the data row, "modern file" becoming modern_file.p12, so rows do
        // not overwrite one another's files in the shared directory.
        const QString path = m_files.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') + ".p12");
        QVERIFY(writeFile(path, makePkcs12(m_key.get(), certificate.get(), kPassword.toUtf8(),
                                           legacy ? Pkcs12Encryption::Legacy : Pkcs12Encryption::Modern)));
        const QString url = QUrl::fromLocalFile(path).toString();

        // The two models belong to the cloud import and its lists; the file import has to work
        // without them.
        ImportFlow flow(nullptr, nullptr);
        if (connection) {
            // The connection enters through the window that asks for the kind of certificate, and
            // the file's URL is the user's answer to it. The plain import below is called with the
            // URL directly.
            flow.openChooseCertTypeConnection();
            QVERIFY(popups().chooseCertTypeFile(url));
        } else {
            flow.importA1Certificate(QUrl(url));
        }
        for (const QString &answer : answers) {
            if (answer == QLatin1String("retry")) {
                // Confirming the wrong-password notice must open a fresh prompt. No password is
                // typed in this round, so the prompt checks are left to the next answer.
                QVERIFY(popups().confirm());
                continue;
            }
            const QList<RecordingUtils::Popup> prompts = popups().open(QStringLiteral("password"));
            // Exactly one prompt may be open: after a retry, two would mean that the first one was
            // not closed, and none that the user was not asked again.
            QCOMPARE(prompts.size(), 1);
            QCOMPARE(prompts.last().title, connection ? QStringLiteral("Conexão") : QStringLiteral("Importação"));
            QCOMPARE(prompts.last().message, QStringLiteral("Informe a senha do certificado"));
            QVERIFY(popups().typePassword(answer));
        }

        QStringList seen;
        // Goes through closed popups too, because the wrong-password notice was confirmed above
        // and shown() would no longer report it.
        for (const RecordingUtils::Popup &popup : popups().popups()) {
            if (popup.kind == QLatin1String("warning"))
                seen << popup.title + QLatin1Char('|') + popup.message;
        }
        QVERIFY2(seen == warnings, qPrintable(seen.join(" / ")));
        QVERIFY(popups().open(QStringLiteral("password")).isEmpty());

        const QList<platform::CertContext> entries = storeEntries();
        // An empty type marks the rows that import nothing. They end here, since the checks below
        // need a store entry.
        if (type.isEmpty()) {
            QCOMPARE(entries.size(), 0);
            return;
        }
        // The file's certificate and key are in the store, and the listing shows it.
        QCOMPARE(entries.size(), 1);
        // Compares the complete DER encoding, so another certificate with the same serial would
        // not pass.
        QCOMPARE(entries.first().der(), bytes(certificateDer(certificate.get())));
        QVERIFY(entries.first().hasPrivateKey());
        const QList<CertificateDAO> listed = SOCertificateDAO().findAll();
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed.first().serial, QStringLiteral("0A1B2C3D"));
        QCOMPARE(listed.first().type, type);
        QCOMPARE(listed.first().statusDescription, QString());
        // The imported key signs, and the signature verifies with the certificate.
        const QByteArray digest = QCryptographicHash::hash("documento assinado", QCryptographicHash::Sha256);
        // signHash takes the digest as Base64, 44 characters for the 32 bytes of SHA-256, and
        // gives the signature back as Base64. The digest must not be hashed again, as
        // verifySignature checks against the raw one.
        const QString signature = SOCertificateDAO().signHash(QString::fromLatin1(digest.toBase64()), "0A1B2C3D");
        QVERIFY(!signature.isEmpty());
        QVERIFY(verifySignature(certificate.get(), digest, QByteArray::fromBase64(signature.toLatin1())));
        // init() empties the captured log, so this covers what was logged during this row, the
        // wrong-password attempts included.
        QVERIFY(!LogCapture::contains(kPassword));
    }

    // A file that is no PKCS#12: the reader's notice, no message of the flow, no store change.
    void notAPkcs12File()
    {
        const QString path = m_files.filePath(QStringLiteral("texto.p12"));
        // The name ends in .p12 but the content is plain text, so the refusal has to come from
        // reading the file and not from its extension.
        QVERIFY(writeFile(path, "não é um arquivo pkcs12"));
        ImportFlow flow(nullptr, nullptr);
        flow.importA1Certificate(path, QStringLiteral("mestra"));
        // The prompt has to open for this file as well: typing the password is verified before the
        // notice is looked at.
        QVERIFY(popups().typePassword(kPassword));
        QCOMPARE(shown(QStringLiteral("warning")), QStringList{"Importação|O arquivo não é o pkcs12"});
        QCOMPARE(storeEntries().size(), 0);
    }

    // ---- Cloud certificates --------------------------------------------------------------

    void cloudImport_data()
    {
        // The number is the validity left in days, negative for an expired certificate: "0B01:100"
        // is valid for 100 more days, "0E01:-1" expired a day ago.
        QTest::addColumn<QStringList>("discovered"); // "SERIAL:days"
        QTest::addColumn<bool>("connection");
        QTest::addColumn<QString>("catalogued"); // a serial already in the table
        QTest::addColumn<QString>("components"); // missing | without | with
        QTest::addColumn<int>("choice");         // the row chosen in the import-choice dialog; -1: none shown
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QStringList>("table"); // serials in the certificate table afterwards
        QTest::addColumn<QString>("connected");
        QTest::addColumn<QStringList>("bound"); // serials bound to the driver's provider

        const QString connected = QStringLiteral("Conexão|Conexão de certificado feita com sucesso");
        QTest::newRow("only expired") << QStringList{"E1:-1", "E2:-30"} << false << ""
                                      << "missing" << -1 << QStringList{"Importação|Não há certificados válidos no PSC"}
                                      << QStringList() << "" << QStringList();
        QTest::newRow("one valid, no component list")
            << QStringList{"0B01:100", "0E01:-1"} << false << ""
            << "missing" << -1 << QStringList{kImported} << QStringList{"0B01"} << "" << QStringList{"0B01"};
        QTest::newRow("one valid, component listed")
            << QStringList{"0B01:100"} << false << ""
            << "with" << -1 << QStringList{kImported} << QStringList{"0B01"} << "" << QStringList{"0B01"};
        // Without the provider component the import still succeeds and fills the table, but
        // nothing is bound in the store. A missing list binds as a listed component does.
        QTest::newRow("one valid, component absent")
            << QStringList{"0B01:100"} << false << ""
            << "without" << -1 << QStringList{kImported} << QStringList{"0B01"} << "" << QStringList();
        // The choice counts valid certificates and not discovered ones: the expired 0E02 drops
        // out, so row 1 is 0A02, which is third in the discovery.
        QTest::newRow("several through the choice")
            << QStringList{"0A01:100", "0E02:-3", "0A02:200"} << false << ""
            << "missing" << 1 << QStringList{kImported} << QStringList{"0A02"} << "" << QStringList{"0A02"};
        // The duplicate is refused for the table, which keeps its single row, yet the binding in
        // the store is still expected.
        QTest::newRow("already in the table") << QStringList{"0B01:100"} << false << "0B01"
                                              << "missing" << -1 << QStringList{"Importação|Certificado já importado"}
                                              << QStringList{"0B01"} << "" << QStringList{"0B01"};
        // A connection does not enter the table. The certificate is kept as the connection
        // certificate and is bound like an imported one.
        QTest::newRow("connection") << QStringList{"0C01:100"} << true << ""
                                    << "missing" << -1 << QStringList{connected} << QStringList() << "0C01"
                                    << QStringList{"0C01"};
        QTest::newRow("connection, component absent")
            << QStringList{"0C01:100"} << true << ""
            << "without" << -1 << QStringList{connected} << QStringList() << "0C01" << QStringList();
        // A serial already in the table cannot be connected: the notice has the connection's
        // title, no certificate becomes connected, and the binding is made all the same.
        QTest::newRow("connection of a catalogued certificate")
            << QStringList{"0C01:100"} << true << "0C01"
            << "missing" << -1 << QStringList{"Conexão|Certificado já importado"} << QStringList{"0C01"} << ""
            << QStringList{"0C01"};
    }

    void cloudImport()
    {
        QFETCH(QStringList, discovered);
        QFETCH(bool, connection);
        QFETCH(QString, catalogued);
        QFETCH(QString, components);
        QFETCH(int, choice);
        QFETCH(QStringList, warnings);
        QFETCH(QStringList, table);
        QFETCH(QString, connected);
        QFETCH(QStringList, bound);

        writeComponents(components);
        QJsonArray listings;
        // Maps serial to DER, so that the store entries, which are compared by their bytes, can be
        // traced back to the serial they were made for.
        QMap<QString, QByteArray> ders;
        for (const QString &entry : discovered) {
            // "0B01:100" is split at the colon into the serial 0B01 and 100 days.
            const CloudCertificate made = cloudCertificate(entry.section(QLatin1Char(':'), 0, 0),
                                                           entry.section(QLatin1Char(':'), 1).toInt(), m_key.get());
            listings.append(made.listing);
            ders.insert(made.listing.value("serial_number").toString(), made.der);
        }
        QVERIFY(m_service.simulate({{"certificates", listings}}));
        // Puts a certificate with the same serial, holder number and provider into the table
        // before the flow starts, which is what makes the discovered one a duplicate.
        if (!catalogued.isEmpty()) {
            CertificateDAO row(
                ServiceRecords::parsePSCCertificate(cloudCertificate(catalogued, 100, m_key.get()).listing),
                "12345678901", "VIDAAS");
            QVERIFY(CertificateDAO::insert(row));
        }

        // The first model feeds the choice dialog, the second is the main list. Both start empty,
        // so whatever they hold later came from the flow.
        CertificadoModel choices;
        CertificadoModel catalogue;
        ImportFlow flow(&choices, &catalogue);
        // Has to exist before the import starts, since the address the flow opens is read from it
        // later.
        BrowserStandIn browser;
        flow.importHsmCertificate(QStringLiteral("VIDAAS"), connection);
        // Checked without waiting: the loading popup must be up by the time importHsmCertificate
        // returns, before the service has answered.
        QCOMPARE(shown("loading"),
                 QStringList{connection
                                 ? "Conexão|Realizando comunicação com PSC para conexão de certificado..."
                                 : "Importação|Realizando comunicação com PSC para importação de certificado..."});
        QVERIFY(authorizeAtProvider(browser));
        const auto query = queryItems(browser.opened.last());
        QCOMPARE(itemValue(query, "psc"), QStringLiteral("VIDAAS"));
        // The scope separates the two uses: a connection asks for a signature session, an import
        // for multiple signatures.
        QCOMPARE(itemValue(query, "scope"),
                 connection ? QStringLiteral("signature_session") : QStringLiteral("multi_signature"));
        QVERIFY(loadingClosed());

        const QList<RecordingUtils::Popup> dialogs = popups().open(QStringLiteral("chooseCertToImport"));
        // Several valid certificates open the dialog; with one or none the flow goes on by itself,
        // which a choice of -1 stands for.
        QCOMPARE(dialogs.size(), choice < 0 ? 0 : 1);
        if (choice >= 0) {
            // The dialog lists the valid certificates, in the provider's order.
            QStringList offered;
            for (int row = 0; row < choices.rowCount(); ++row)
                offered << choices.get(row).value("serial").toString();
            QCOMPARE(offered, QStringList({"0A01", "0A02"}));
            // Hands over the row together with its serial, because the flow accepts the choice
            // just when the two agree.
            QVERIFY(popups().chooseCertToImport(choice, offered.at(choice)));
        }

        QStringList seen;
        for (const RecordingUtils::Popup &popup : popups().popups()) {
            if (popup.kind == QLatin1String("warning"))
                seen << popup.title + QLatin1Char('|') + popup.message;
        }
        QCOMPARE(seen, warnings);
        QCOMPARE(tableSerials(), table);
        const CertificateDAO connectedNow = CertificateDAO::getConnectionCertificate();
        QCOMPARE(connectedNow.serial, connected);
        // The connection timer must run exactly when a certificate is connected, so an import or a
        // refused connection leaves it stopped.
        QCOMPARE(Config::instance()->connectionTimer()->isActive(), !connected.isEmpty());
        if (!connected.isEmpty()) {
            QVERIFY(connectedNow.certificateConnection);
            QCOMPARE(connectedNow.type, QStringLiteral("HSM"));
            QCOMPARE(connectedNow.psc, QStringLiteral("VIDAAS"));
            // The holder is the one the provider authorised, and its token is kept with it.
            QCOMPARE(connectedNow.identifier, CertificateDAO::getConnectionToken().authorized_identification);
            QVERIFY(!CertificateDAO::getConnectionToken().access_token.isEmpty());
        }
        // A new row of the table also joins the main list at once.
        QCOMPARE(catalogue.rowCount(), warnings.contains(kImported) ? 1 : 0);
        if (warnings.contains(kImported))
            QCOMPARE(catalogue.get(0).value("serial").toString(), table.last());

        // Each binding carries exactly the driver's key-provider property.
        QStringList boundSerials;
        auto store = platform::CertStore::openCurrentUser();
        QVERIFY(store);
        for (const platform::CertContext &entry : store->certificates()) {
            // Looks the serial up by value. QMap::key() gives an empty string when no certificate
            // has these bytes, which the next check reports.
            const QString serial =
                ders.key(QByteArray(reinterpret_cast<const char *>(entry.der().data()), int(entry.der().size())));
            QVERIFY2(!serial.isEmpty(), "a store entry that the provider did not list");
            boundSerials << serial;
            const auto info = store->keyProviderInfo(entry);
            QVERIFY(info);
            // The container name is the fixed prefix followed by the serial, for example
            // va-zovov0B01.
            QCOMPARE(QString::fromStdString(info->container), "va-zovov" + serial);
            QCOMPARE(QString::fromStdString(info->providerName), QStringLiteral("Osmirandel AP Provider"));
            QCOMPARE(info->providerType, 1u);
            QCOMPARE(info->flags, 1u);
            QCOMPARE(info->keySpec, 3u);
        }
        // The order of the store does not matter, as no row expects more than one binding.
        QCOMPARE(boundSerials, bound);
        // Bound cloud certificates are not the store's own: the listing skips them.
        QVERIFY(SOCertificateDAO().findAll().isEmpty());
    }

    // The dialog's row comes from QML: a row outside the list, or one whose
    // serial is not the row's, imports nothing.
    void choiceOutsideTheOffer_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("serial");
        // Two certificates are offered, in rows 0 and 1, so 2 is the first index past the end.
        QTest::newRow("row after the last") << 2 << "0A02";
        QTest::newRow("negative row") << -1 << "0A01";
        // Index and serial both exist here but do not belong together: row 0 holds 0A01. Checking
        // either one alone would let this choice through.
        QTest::newRow("serial of another row") << 0 << "0A02";
        QTest::newRow("serial nobody offered") << 1 << "FFFF";
    }

    void choiceOutsideTheOffer()
    {
        QFETCH(int, index);
        QFETCH(QString, serial);
        // Without a component list the component counts as installed, so a binding would be
        // possible, and the empty store at the end shows that none was made.
        writeComponents("missing");
        // Two valid certificates are needed, as a single one would be imported without opening the
        // dialog.
        QVERIFY(m_service.simulate({{"certificates", QJsonArray{cloudCertificate("0A01", 10, m_key.get()).listing,
                                                                cloudCertificate("0A02", 10, m_key.get()).listing}}}));
        CertificadoModel choices;
        ImportFlow flow(&choices, nullptr);
        BrowserStandIn browser;
        flow.importHsmCertificate(QStringLiteral("BIRDID"));
        QVERIFY(authorizeAtProvider(browser));
        QVERIFY(loadingClosed());
        QVERIFY(popups().chooseCertToImport(index, serial));
        QCOMPARE(shown("warning"), QStringList{"Importação|Erro ao importar certificado"});
        QCOMPARE(tableSerials(), QStringList());
        QCOMPARE(storeEntries().size(), 0);
    }

    // Failed requests of the cloud import, each shown once with its text.
    void cloudFailures_data()
    {
        QTest::addColumn<QString>("method");
        // An empty path means that no answer is scripted, and the failure then comes from the
        // decision on the provider's page.
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("decision"); // the provider's page
        QTest::addColumn<QString>("warning");

        const QString discovery = QStringLiteral("/zep/restful/application/certificate-discovery");
        QTest::newRow("426 at the discovery")
            << "GET" << discovery << 426 << R"({"code":426,"name":"UPGRADE_REQUIRED","detail":"x"})"
            << "allow" << kOldVersion;
        QTest::newRow("426 at the token exchange") << "POST"
                                                   << "/zep/signer/token_app" << 426 << ""
                                                   << "allow" << kOldVersion;
        QTest::newRow("provider's authentication down")
            << "POST"
            << "/zep/signer/token_app" << 401 << ""
            << "allow"
            << "Importação|Erro durante a importação:\n\nA autenticação no serviço VIDAAS está fora do ar. Entre em "
               "contato com o fornecedor.\n";
        QTest::newRow("refused at the provider")
            << ""
            << "" << 0 << ""
            << "user_denied"
            << "Importação|Erro durante o processo de Autorização: \n\nAutorização negada pelo PSC";
        // The detail field of the body reaches the user inside the brackets, here as "[falha no
        // PSC]".
        QTest::newRow("other error at the discovery")
            << "GET" << discovery << 500 << R"({"code":500,"name":"ERRO","detail":"falha no PSC"})"
            << "allow"
            << "Importação|Erro durante a importação:\n\nFoi retornado um erro pelo provedor do seu "
               "certificado: \n [falha no PSC]";
    }

    void cloudFailures()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, decision);
        QFETCH(QString, warning);
        QVERIFY(m_service.simulate({{"provider", QJsonObject{{"decision", decision}}}}));
        if (!path.isEmpty())
            QVERIFY(scriptAnswer(m_service, method, path, status, body));
        ImportFlow flow(nullptr, nullptr);
        BrowserStandIn browser;
        flow.importHsmCertificate(QStringLiteral("VIDAAS"));
        // True for a refusal as well, since the provider sends a redirect back in that case too.
        // What it carries is for the flow to judge.
        QVERIFY(authorizeAtProvider(browser));
        QVERIFY(loadingClosed());
        // The notice may come after the loading popup has closed, so this polls. The whole list is
        // compared, so a second open warning would fail the row.
        QTRY_COMPARE(shown("warning"), QStringList{warning});
        QCOMPARE(tableSerials(), QStringList());
    }

    // ---- Choice windows and the import link ----------------------------------------------

    void connectionThroughTheWindows()
    {
        ImportFlow flow(nullptr, nullptr);
        BrowserStandIn browser;
        flow.openChooseCertTypeConnection();
        QCOMPARE(popups().open("chooseCertType").size(), 1);
        QVERIFY(popups().chooseCertTypeCloud());
        QCOMPARE(popups().open("chooseHSM").size(), 1);
        // The provider's choice is delivered to the popup's receiver, so it has to be this flow
        // for the next step to reach it.
        QVERIFY(popups().open("chooseHSM").first().receiver == &flow);
        QVERIFY(popups().chooseHsm(QStringLiteral("BirdID")));
        QCOMPARE(shown("loading"),
                 QStringList{"Conexão|Realizando comunicação com PSC para conexão de certificado..."});
        QTRY_COMPARE(browser.opened.size(), 1);
        const auto query = queryItems(browser.opened.first());
        // The window's "BirdID" is sent in upper case.
        QCOMPARE(itemValue(query, "psc"), QStringLiteral("BIRDID"));
        QCOMPARE(itemValue(query, "scope"), QStringLiteral("signature_session"));
    }

    // An import link of a second start reaches the application's import flow.
    void importLinkReachesTheFlow()
    {
        ImportFlow flow(nullptr, nullptr);
        // connectImportLinks below is given the receiver but no flow, so a newly built flow has to
        // be found through instance().
        QCOMPARE(ImportFlow::instance(), &flow);
        BrowserStandIn browser;
        ConexaoModel model;
        MessageReceiver receiver(&model, nullptr);
        // Connected before the message arrives, as a signal sent earlier would be lost.
        connectImportLinks(&receiver);
        receiver.receivedMessage(
            2, ("/opt/osmirandel/Osmirandel zep://" + linkHost() + "/import?type=HSM&psc=SafeID").toUtf8());
        // The link's type=HSM leads to an import and not to a connection, so the text and the
        // scope below are those of an import, and SafeID is sent as SAFEID.
        QCOMPARE(shown("loading"),
                 QStringList{"Importação|Realizando comunicação com PSC para importação de certificado..."});
        QTRY_COMPARE(browser.opened.size(), 1);
        QCOMPARE(itemValue(queryItems(browser.opened.first()), "psc"), QStringLiteral("SAFEID"));
        QCOMPARE(itemValue(queryItems(browser.opened.first()), "scope"), QStringLiteral("multi_signature"));
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // The returned recorder is not used here. The call comes before the test object, so the
    // recorder is there before a flow can raise a popup.
    popups();
    ImportFlowTest test;
    // qExec returns the number of failed tests, so the process ends with 0 when none failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_importflow.moc"
