// A document signed from the main window's controller through the real
// popup windows: the detached signature saved where the user chose, and
// the history entry it becomes, as start-up connects them.

#include "flowtestenv.h"
#include "popuphelper.h"

#include "app/apphooks.h"
#include "core/utils.h"
#include "dao/socertificatedao.h"
#include "flows/signaturecontroller.h"
#include "models/certificadomodel.h"
#include "models/historicomodel.h"

#include <QApplication>
#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QSqlQuery>
#include <QtTest>

using namespace flowtest;
using namespace PopupHelper;

namespace {
// The saved file must equal these bytes exactly. The escape \x82 ends at the s because s is not a
// hex digit; a letter from a to f in that place would be read as part of the escape.
const QByteArray kDetached =
    QByteArrayLiteral("\x30\x82signed-attributes politicas.icpbrasil.gov.br/PA_AD_RB_v2_2.der");
}

// The slots run in the order they are declared and share one home, one certificate store and one
// fake service, so what a test imports or sets can still be there for the next. Each test
// therefore counts from a baseline, empties the table or clears the service's records before it
// relies on a number.
class DocumentSignatureTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    QTemporaryDir m_root;
    QTemporaryDir m_documents;
    FakeService m_service;

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid() && m_documents.isValid());
        // The service has to be running before freshHome, which is given it to set up the home.
        QVERIFY(m_service.start());
        freshHome(m_handle, m_root, m_service);
        installApplicationHooks();
        QVERIFY(m_service.simulate({{"signature", QJsonObject{{"policy", true}}}}));
    }

    void savedSignatureBecomesAHistoryEntry()
    {
        const Signer signer = makeSigner("MARIA DA SILVA", "52998224725", "7001");
        QVERIFY(importIntoStore(signer));
        QFile original(m_documents.filePath("relatorio.txt"));
        QVERIFY(original.open(QIODevice::WriteOnly));
        original.write("relatório anual");
        original.close();

        HistoricoModel history;
        // Taken before signing, so the later check holds however many rows the history starts
        // with.
        const int before = history.rowCount();
        // Connected by name, so a renamed signal or slot still compiles and gives no more than a
        // run-time message; the row count below would then stay at its old value and fail the
        // test.
        QObject::connect(Utils::instance(), SIGNAL(signatureToSaveNew(QString, QString)), &history,
                         SLOT(signatureSave(QString, QString)));
        CertificadoModel filtered;
        SignatureController controller(&filtered);
        const QString target = m_documents.filePath("relatorio_sig.p7s");
        // Arranged before signing starts, so the answer is ready whenever the save dialog opens.
        answerSaveDialog(target);
        controller.signLocalDoc(QUrl::fromLocalFile(original.fileName()));

        QQuickView *done = nullptr;
        // Several warnings may be open at once, so the wait looks for the one with the success
        // message and keeps its view for the checks and the click below.
        QVERIFY(waitFor(
            [&] {
                for (QQuickView *view : openPopups("Warning.qml")) {
                    if (view->rootObject()->property("message").toString()
                        == QLatin1String("Assinaturas realizadas com sucesso"))
                        done = view;
                }
                return done != nullptr;
            },
            20000));
        QCOMPARE(done->rootObject()->property("popupTitle").toString(), QStringLiteral("Assinatura Local"));
        QVERIFY(openPopups("Loading.qml").isEmpty());

        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), kDetached);
        QCOMPARE(FakeService::verdict(m_service.requestsTo("/zep/signer/syncphase2").at(0).toObject()), QStringList());

        QCOMPARE(history.rowCount(), before + 1);
        // The expected text takes the name through the same conversion the application has for
        // certificates, so the test does not repeat how a common name is extracted.
        const QString comments =
            QStringLiteral("Assinado por: ") + SOCertificateDAO::toCertificateDAO(signer.certificate.get()).common_name;
        // Row 0 is the newest entry, also when older rows exist.
        QCOMPARE(history.get(0).value("company").toString(), target);
        QCOMPARE(history.get(0).value("comments").toString(), comments);
        // Kept in the history table: a model read afresh lists it.
        HistoricoModel reread;
        QCOMPARE(reread.rowCount(), before + 1);
        QCOMPARE(reread.get(0).value("company").toString(), target);
        QVERIFY(click(done, "acceptButton"));
        settle();
    }

    // A new signature while the master-password window of the last one is
    // open: that window closes, and the new one's asks again.
    void replacedSignatureClosesItsWindow()
    {
        // With the table emptied and the platform store pointed elsewhere, the record inserted
        // below is meant to be the one certificate to sign with, so the flow goes to the password
        // window and not to a choice. The variable stays set for the tests after this one.
        QSqlQuery().exec(QStringLiteral("DELETE FROM certificate"));
        qputenv("OSMIRANDEL_PLATFORM_ROOT", QFile::encodeName(m_root.filePath("empty-store")));
        const Signer signer = makeSigner("ANA PEREIRA", "11144477735", "A1A1A1");
        QVERIFY(CertificateDAO::insert(databaseRecord(signer, QStringLiteral("mestra"))));
        QFile original(m_documents.filePath("prompt.txt"));
        QVERIFY(original.open(QIODevice::WriteOnly));
        original.write("prompt");
        original.close();
        CertificadoModel filtered;
        SignatureController controller(&filtered);
        controller.signLocalDoc(QUrl::fromLocalFile(original.fileName()));
        // A QPointer, because closing the window may delete it; it then turns null, which the wait
        // below accepts just as it accepts a hidden window.
        QPointer<QQuickView> first = waitForPopup("AskPassword.qml", 10000);
        QVERIFY(first);
        controller.signLocalDoc(QUrl::fromLocalFile(original.fileName()));
        QTRY_VERIFY(first.isNull() || !first->isVisible());
        QQuickView *second = waitForPopup("AskPassword.qml", 10000);
        // If the first window is already deleted, first.data() is null, so a new window that
        // happens to reuse its address still passes.
        QVERIFY(second && second != first.data());
        QCOMPARE(openPopups("AskPassword.qml").size(), 1);
        QVERIFY(openPopups("Loading.qml").size() <= 1);
        closeAll();
        settle();
    }

    // Several valid certificates: the choice window's row that the user
    // clicks is the certificate that signs.
    void chosenInTheWindow()
    {
        std::vector<Signer> signers;
        // Both signers have the same CPF, so the serial is what tells their rows apart.
        // signers.back() is 7102, the one chosen below.
        for (const QByteArray serial : {"7101", "7102"}) {
            signers.push_back(makeSigner("JOSE " + QString::fromLatin1(serial), "52998224725", serial));
            QVERIFY(importIntoStore(signers.back()));
        }
        QFile original(m_documents.filePath("escolha.txt"));
        QVERIFY(original.open(QIODevice::WriteOnly));
        original.write("escolha");
        original.close();
        // Forgets the requests of earlier tests, so the single phase1 request counted at the end
        // belongs to this signature.
        QVERIFY(m_service.clearRecords());
        CertificadoModel filtered;
        SignatureController controller(&filtered);
        answerSaveDialog(m_documents.filePath("escolha_sig.p7s"));
        controller.signLocalDoc(QUrl::fromLocalFile(original.fileName()));

        QQuickView *choice = waitForPopup("ChooseCert.qml");
        QVERIFY(choice);
        QVERIFY(QTest::qWaitForWindowExposed(choice));
        // At least two and not exactly two, since certificates from an earlier test may be listed
        // as well.
        QVERIFY(filtered.count() >= 2);
        // The serial is compared in the form the conversion gives it, as the model's text need not
        // be the "7102" passed to makeSigner.
        const CertificateDAO chosen = SOCertificateDAO::toCertificateDAO(signers.back().certificate.get());
        int index = -1;
        for (int i = 0; i < filtered.count(); ++i) {
            if (filtered.get(i).value("serial").toString() == chosen.serial)
                index = i;
        }
        QVERIFY(index >= 0);
        QObject *row = nullptr;
        // The row is looked up again on each retry, because the view may create it late. A height
        // above 0 means it has been laid out and the mouse has something to hit.
        QTRY_VERIFY((row = find(choice, "certificateRow" + QString::number(index)))
                    && row->property("height").toInt() > 0);
        QVERIFY(mouseClick(choice, row));
        QVERIFY(waitFor(
            [] { return notices().contains(QStringLiteral("Assinatura Local|Assinaturas realizadas com sucesso")); },
            20000));
        const QJsonArray first = m_service.requestsTo("/zep/signer/phase1");
        QCOMPARE(first.size(), 1);
        // The PEM sent to the service proves which certificate signs: a row that led to the wrong
        // one would send the other signer's.
        QCOMPARE(first.at(0).toObject().value("decoded_certificate").toString(), signers.back().pem);
        closeAll();
        settle();
    }
};

// The application object comes first because the popups are real windows, and the popup bridge is
// in place before any test can open one.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    installPopupBridge();
    DocumentSignatureTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_documentsignature.moc"
