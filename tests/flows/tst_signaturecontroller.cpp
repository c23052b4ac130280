// The signature controller against the fake service, its popups answered
// through the recording popup bridge: the certificate choice, the
// registration of each kind of document, saving the result, the credit
// question and a new signature that replaces one still waiting for the user.

#include "flowtestenv.h"
#include "logcapture.h"

#include "app/apphooks.h"
#include "dao/socertificatedao.h"
#include "flows/retrysingleton.h"
#include "flows/signaturecontroller.h"
#include "models/certificadomodel.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSqlQuery>
#include <QtTest>

using namespace flowtest;

namespace {
const QString kTitle = QStringLiteral("Assinatura Local");
const QString kMaster = QStringLiteral("senha mestra");
const QByteArray kSignedPdf = QByteArrayLiteral("%PDF-1.7 signed document\n%%EOF\n");
// What the fake service answers as the detached signature of a synchronous second phase.
const QByteArray kDetached =
    QByteArrayLiteral("\x30\x82signed-attributes politicas.icpbrasil.gov.br/PA_AD_RB_v2_2.der");
} // namespace

class SignatureControllerTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    QTemporaryDir m_root;
    QTemporaryDir m_documents;
    FakeService m_service;
    CertificadoModel m_filtered;
    std::unique_ptr<SignatureController> m_controller;
    int m_store = 0;

    // A document of the user's disk.
    QUrl document(const QString &name, const QByteArray &content = QByteArrayLiteral("conteúdo do documento"))
    {
        QFile file(m_documents.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return QUrl::fromLocalFile(file.fileName());
    }

    // A certificate of the user's store, signed with without a prompt.
    Signer storeSigner(const QString &name, const QByteArray &serialHex)
    {
        Signer signer = makeSigner(name, "52998224725", serialHex);
        importIntoStore(signer);
        return signer;
    }

    bool signedSuccessfully()
    {
        return waitFor([] {
            for (const RecordingUtils::Popup &popup : warnings()) {
                if (popup.message == QLatin1String("Assinaturas realizadas com sucesso"))
                    return true;
            }
            return false;
        });
    }

    QJsonObject only(const QString &path)
    {
        const QJsonArray records = m_service.requestsTo(path);
        return records.size() == 1 ? records.first().toObject() : QJsonObject();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_documents.isValid());
        QVERIFY(prepare(m_handle, m_root, m_service));
        installApplicationHooks();
    }

    void init()
    {
        // An empty store and certificate table for each case.
        qputenv("OSMIRANDEL_PLATFORM_ROOT", m_root.filePath(QString::number(++m_store)).toUtf8());
        QSqlQuery().exec(QStringLiteral("DELETE FROM certificate"));
        QVERIFY(m_service.reset());
        QVERIFY(m_service.simulate({{"signature", QJsonObject{{"policy", true}}}}));
        popups().clear();
        LogCapture::clear();
        TokenManager::instance()->clearTokens();
        setUnlockDuration(0);
        m_controller = std::make_unique<SignatureController>(&m_filtered);
        RetrySingleton::instance()->controller = m_controller.get();
    }

    void cleanup()
    {
        // Whatever a case left running ends with its controller.
        m_controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // None, one and several valid certificates.
    void certificateChoice_data()
    {
        QTest::addColumn<int>("certificates");
        QTest::newRow("none: a warning, no request") << 0;
        QTest::newRow("one: no choice") << 1;
        QTest::newRow("several: the user chooses") << 2;
    }
    void certificateChoice()
    {
        QFETCH(int, certificates);
        std::vector<Signer> signers;
        for (int i = 0; i < certificates; ++i)
            signers.push_back(storeSigner(QStringLiteral("LOJA %1").arg(i), "7A0" + QByteArray::number(i)));
        m_controller->signLocalDoc(document("contrato.txt"));
        if (certificates == 0) {
            QCOMPARE(warnings().size(), 1);
            QCOMPARE(
                warnings().first().message,
                QStringLiteral("Não há certificado para esse CPF/CNPJ. \n\n Antes de assinar importe o certificado."));
            QCOMPARE(warnings().first().title, kTitle);
            QVERIFY(serviceSettled());
            QVERIFY(m_service.requests().isEmpty());
            return;
        }
        QCOMPARE(countOf("chooseCert"), certificates > 1 ? 1 : 0);
        const Signer &chosen = signers.back();
        if (certificates > 1) {
            QCOMPARE(popups().newestOpen("chooseCert").title, kTitle);
            QVERIFY(m_service.requests().isEmpty()); // nothing before the choice
            QVERIFY(popups().chooseCert(SOCertificateDAO::toCertificateDAO(chosen.certificate.get()).serial));
        }
        QVERIFY(signedSuccessfully());
        QCOMPARE(only("/zep/signer/phase1").value("decoded_certificate").toString(), chosen.pem);
        QCOMPARE(FakeService::verdict(only("/zep/signer/syncphase2")), QStringList());
        QCOMPARE(formOf(only("/zep/signer/client_token_app")).value("psc"), QStringLiteral("OSMIRANDEL_SIGNER"));
        QVERIFY(popups().open(QStringLiteral("loading")).isEmpty());
    }

    // A PDF is uploaded and signed into itself; anything else gets a detached
    // signature, saved by the user.
    void documentKinds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<QString>("offeredAs");
        QTest::newRow("a PDF") << "contrato.pdf" << true << "contrato";
        QTest::newRow("PDF in upper case: detached") << "CONTRATO.PDF" << false << "CONTRATO";
        QTest::newRow("several dots: the last one counts") << "ata.v2.pdf.txt" << false << "ata.v2.pdf";
        QTest::newRow("no extension") << "planilha" << false << "planilha";
        QTest::newRow("no base name") << ".txt" << false << "assinatura";
    }
    void documentKinds()
    {
        QFETCH(QString, name);
        QFETCH(bool, pdf);
        QFETCH(QString, offeredAs);
        if (pdf) // made into the PDF: the service's answer does not name the detached policy
            QVERIFY(m_service.simulate({{"signature", QJsonObject{{"policy", false}}}}));
        const Signer signer = storeSigner("JOANA DARC", "7B01");
        const QByteArray content = "documento " + name.toUtf8();
        m_controller->signLocalDoc(document(name, content));
        QVERIFY(signedSuccessfully());
        QCOMPARE(m_controller->currentSignatureFormat(), pdf ? QStringLiteral("pades") : QStringLiteral("cades"));

        const QJsonObject prepare = only("/zep/restful/application/oauth/prepare_signer");
        QCOMPARE(FakeService::verdict(prepare), QStringList());
        QCOMPARE(prepare.value("json").toObject().value("signature_standard").toString(), pdf ? "PADES" : "CADES");
        QCOMPARE(prepare.value("json").toObject().value("hashes").toArray().at(0).toObject().value("hash").toString(),
                 digestOf(content));
        QCOMPARE(m_service.requestsTo("/zep/signer/document/upload").size(), pdf ? 1 : 0);
        QCOMPARE(FakeService::verdict(only("/zep/signer/syncphase2")), QStringList());

        const QString kind = pdf ? QStringLiteral("savePDF") : QStringLiteral("saveFile");
        // The signed PDF is fetched after the signature has completed.
        QVERIFY(waitFor([&] { return countOf(kind) > 0; }));
        QVERIFY(serviceSettled());
        QCOMPARE(countOf(kind), 1);
        QCOMPARE(countOf(pdf ? QStringLiteral("saveFile") : QStringLiteral("savePDF")), 0);
        RecordingUtils::Popup saved;
        for (const RecordingUtils::Popup &popup : popups().popups()) {
            if (popup.kind == kind)
                saved = popup;
        }
        QCOMPARE(saved.message, offeredAs);
        QCOMPARE(saved.content, pdf ? kSignedPdf : kDetached);
        if (!pdf)
            QCOMPARE(saved.title, SOCertificateDAO::toCertificateDAO(signer.certificate.get()).common_name);
        // The save dialog opens in the document's folder.
        QCOMPARE(QDir(QUrl(Config::instance()->signatureFolder()).toLocalFile()).canonicalPath(),
                 QDir(m_documents.path()).canonicalPath());
    }

    // The signed PDF comes after the signature is complete, on the finished
    // flow's client: a download that fails still reaches the user, who
    // would otherwise hold only the success notice and no document.
    void signedPdfNotFetched()
    {
        QVERIFY(m_service.simulate({{"signature", QJsonObject{{"policy", false}}}}));
        QVERIFY(m_service.answer("GET", "/zep/signer/document", 500, QJsonObject{{"code", 500}}));
        storeSigner("JOANA DARC", "7B02");
        m_controller->signLocalDoc(document("contrato.pdf", "%PDF-1.4 contrato"));
        QVERIFY(signedSuccessfully());
        QVERIFY(waitFor([] { return warnings().size() == 2; }));
        QCOMPARE(warnings().last().title, QStringLiteral("Assinatura"));
        QVERIFY2(warnings().last().message.startsWith(QStringLiteral("Erro durante a assinatura: ")),
                 qPrintable(warnings().last().message));
        QVERIFY(warnings().last().error);
        QCOMPARE(countOf(QStringLiteral("savePDF")), 0);
        QCOMPARE(m_service.requestsTo("/zep/signer/document").size(), 1);
    }

    // The provider of the client token: a cloud certificate's, upper-cased;
    // the application's own for the others.
    void clientTokenProvider()
    {
        CertificateDAO cloud = cloudRecord(QStringLiteral("vidaas"));
        QVERIFY(CertificateDAO::insert(cloud));
        m_controller->signLocalDoc(document("nota.txt"));
        QVERIFY(waitForRecords(m_service, "/zep/signer/client_token_app"));
        QCOMPARE(formOf(only("/zep/signer/client_token_app")).value("psc"), QStringLiteral("VIDAAS"));
    }

    // The user waits at the master password of one signature and starts
    // another: the first ends without a trace, the second signs.
    void newSignatureReplacesOneWaiting()
    {
        const Signer signer = makeSigner("ANA PEREIRA", "11144477735", "A1A1A1");
        QVERIFY(CertificateDAO::insert(databaseRecord(signer, kMaster)));
        m_controller->signLocalDoc(document("primeiro.txt", "primeiro"));
        QVERIFY(waitFor([] { return !popups().open(QStringLiteral("password")).isEmpty(); }));
        const RecordingUtils::Popup firstPrompt = popups().newestOpen("password");
        QPointer<SignerFlow> first = m_controller->currentFlow();
        QVERIFY(first);

        m_controller->signLocalDoc(document("segundo.txt", "segundo"));
        // The first prompt is closed; its flow goes once the event loop runs.
        QVERIFY(popups().open(QStringLiteral("password")).isEmpty());
        QVERIFY(waitFor([&] { return first.isNull(); }));
        QVERIFY(waitFor([] { return !popups().open(QStringLiteral("password")).isEmpty(); }));
        // An answer to the old prompt goes nowhere.
        invokeSlotText(firstPrompt.receiver, firstPrompt.slot.constData(), kMaster);
        QVERIFY(popups().typePassword(kMaster));
        QVERIFY(signedSuccessfully());
        QVERIFY(serviceSettled());
        QCOMPARE(m_service.requestsTo("/zep/signer/syncphase2").size(), 1);
        const QJsonArray prepared = m_service.requestsTo("/zep/restful/application/oauth/prepare_signer");
        QCOMPARE(prepared.size(), 2);
        QCOMPARE(prepared.last().toObject().value("json").toObject().value("hashes").toArray().at(0).toObject().value(
                     "hash"),
                 QJsonValue(digestOf("segundo")));
        QCOMPARE(countOf("saveFile"), 1);
        QVERIFY(popups().open(QStringLiteral("loading")).isEmpty());
    }

    // A new signature while the service has not answered the previous one's
    // request: that answer never reaches the new signature.
    void newSignatureWhileTheServiceAnswers()
    {
        storeSigner("LOJA", "7C01");
        QVERIFY(m_service.simulate({{"delays", QJsonObject{{"/zep/restful/application/oauth/prepare_signer", 500}}}}));
        m_controller->signLocalDoc(document("lento.txt", "lento"));
        QVERIFY(waitForRecords(m_service, "/zep/restful/application/oauth/prepare_signer"));
        QVERIFY(m_service.simulate({{"delays", QJsonObject{}}}));
        m_controller->signLocalDoc(document("rapido.txt", "rapido"));
        QVERIFY(signedSuccessfully());
        // Also the first one's answer, due after the second has signed.
        QVERIFY(serviceSettled());
        QCOMPARE(m_service.requestsTo("/zep/signer/phase1").size(), 1);
        QCOMPARE(countOf("saveFile"), 1);
    }

    // A certificate of a kind nothing signs with: an error, no request.
    void unknownCertificateType()
    {
        const Signer signer = makeSigner("OUTRO", "11144477735", "0C0C");
        CertificateDAO record = databaseRecord(signer, kMaster);
        record.type = QStringLiteral("A9");
        QVERIFY(CertificateDAO::insert(record));
        m_controller->signLocalDoc(document("x.txt"));
        QVERIFY(serviceSettled());
        QVERIFY(m_service.requests().isEmpty());
        QCOMPARE(warnings().size(), 1);
        QCOMPARE(warnings().first().message,
                 QStringLiteral("Erro durante a assinatura: Tipo de certificado não suportado"));
        QVERIFY(popups().open(QStringLiteral("loading")).isEmpty());
        QVERIFY(!m_controller->currentFlow());
    }

    // The service refuses a request of the controller.
    void serviceRefuses_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("old version (505)")
            << "/zep/signer/client_token_app" << 505
            << "Erro durante a assinatura: Não é possível executar a ação porque a versão deste aplicativo está muito "
               "antiga. Por favor, atualize para a mais atual e repita o procedimento.";
        QTest::newRow("registration refused")
            << "/zep/restful/application/oauth/prepare_signer" << 400 << "Erro durante a assinatura: Recusado";
    }
    void serviceRefuses()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, message);
        QVERIFY(
            m_service.answer("POST", path, status, QJsonObject{{"code", 9}, {"name", "N"}, {"detail", "Recusado"}}));
        storeSigner("LOJA", "7D01");
        m_controller->signLocalDoc(document("a.txt"));
        QVERIFY(waitFor([] { return !warnings().isEmpty(); }));
        QCOMPARE(warnings().first().message, message);
        QCOMPARE(warnings().first().title, QStringLiteral("Assinatura"));
        QVERIFY(popups().open(QStringLiteral("loading")).isEmpty());
        QVERIFY(m_service.requestsTo("/zep/signer/phase1").isEmpty());
    }

    void unreadableDocument()
    {
        storeSigner("LOJA", "7E01");
        m_controller->signLocalDoc(QUrl::fromLocalFile(m_documents.filePath("sumiu.txt")));
        QVERIFY(waitFor([] { return !warnings().isEmpty(); }));
        QVERIFY(serviceSettled());
        QCOMPARE(warnings().size(), 1);
        QCOMPARE(warnings().first().message, QStringLiteral("Não foi possível abrir o documento"));
        QCOMPARE(warnings().first().title, QStringLiteral("Assinatura local"));
        QCOMPARE(requestPaths(m_service), QStringList{"/zep/signer/client_token_app"});
        QVERIFY(popups().open(QStringLiteral("loading")).isEmpty());
    }

    // No credits left (217): the question, the request, and after the grant
    // the same document signed again from the start.
    void creditsThenRetry()
    {
        const Signer signer = storeSigner("LOJA", "7F01");
        const QString holder = SOCertificateDAO::toCertificateDAO(signer.certificate.get()).identifier;
        QVERIFY(m_service.simulate({{"credits", QJsonObject{{holder, QJsonObject{{"usage", 4}, {"limit", 4}}}}}}));
        const QUrl kept = document("credito.txt", "crédito");
        m_controller->signLocalDoc(kept);
        QVERIFY(
            waitFor([] { return popups().newestOpen("warning").title == QStringLiteral("Créditos insuficientes"); }));
        QCOMPARE(RetrySingleton::instance()->document, kept);
        QVERIFY(popups().confirm());
        QVERIFY(waitFor([] { return popups().newestOpen("warning").title == QStringLiteral("Créditos adicionados"); }));
        QVERIFY(popups().confirm());
        QVERIFY(signedSuccessfully());
        QCOMPARE(requestPaths(m_service),
                 (QStringList{"/zep/signer/client_token_app", "/zep/restful/application/oauth/prepare_signer",
                              "/zep/signer/phase1", "/zep/signer/request_credit", "/zep/signer/client_token_app",
                              "/zep/restful/application/oauth/prepare_signer", "/zep/signer/phase1",
                              "/zep/signer/syncphase2"}));
        QCOMPARE(FakeService::verdict(only("/zep/signer/syncphase2")), QStringList());
        // 217 itself is no error for the user.
        for (const RecordingUtils::Popup &popup : warnings())
            QVERIFY2(!popup.message.startsWith("Erro"), qPrintable(popup.message));
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    SignatureControllerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_signaturecontroller.moc"
