// Qt's own texts in Portuguese (Brazil) whatever the system's locale: the
// program runs under an English locale (see CMakeLists.txt).
#include "core/qttranslations.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A loopback port that nothing listens on.
int closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// What Qt tells of a request to nothing, as the service client hands it on.
QString refusedRequestText()
{
    QNetworkAccessManager manager;
    QNetworkReply *reply =
        manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/zep/signer").arg(closedPort()))));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!finished.wait(10000))
        return QStringLiteral("(no answer)");
    const QString text = reply->errorString();
    delete reply;
    return text;
}

} // namespace

class QtTranslationsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The locale the test runs under, not the interface's.
        QCOMPARE(QLocale::system().language(), QLocale::English);
    }

    // Runs first: nothing installed yet.
    void missingCataloguesLeaveQtsTexts()
    {
        QTemporaryDir empty;
        QCOMPARE(QtTranslations::install(QCoreApplication::instance(), empty.path()), 0);
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
        QCOMPARE(refusedRequestText(), QStringLiteral("Connection refused"));
    }

    void installsEveryCatalogueFromQtsFolder()
    {
        for (const QString &catalogue : QtTranslations::catalogues()) {
            const QString file = QLibraryInfo::location(QLibraryInfo::TranslationsPath) + QLatin1Char('/') + catalogue
                                 + QStringLiteral("_pt_BR.qm");
            QVERIFY2(QFile::exists(file), qPrintable(file + " is missing: scripts/install-deps.sh installs it"));
        }
        QCOMPARE(QtTranslations::install(QCoreApplication::instance()), QtTranslations::catalogues().size());
    }

    // Texts the user reads: the file dialogs' labels and buttons, the
    // failures of the network, the Quick dialogs' buttons.
    void qtSpeaksPortuguese_data()
    {
        QTest::addColumn<QByteArray>("context");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("shown");
        QTest::newRow("file dialog: folder") << QByteArray("QFileDialog") << QByteArray("Look in:") << "Procurar em:";
        QTest::newRow("file dialog: name")
            << QByteArray("QFileDialog") << QByteArray("File &name:") << "&Nome do arquivo:";
        QTest::newRow("file dialog: filter")
            << QByteArray("QFileDialog") << QByteArray("Files of type:") << "Arquivos do tipo:";
        QTest::newRow("file dialog: open") << QByteArray("QFileDialog") << QByteArray("&Open") << "&Abrir";
        QTest::newRow("file dialog: save") << QByteArray("QFileDialog") << QByteArray("&Save") << "&Salvar";
        QTest::newRow("dialog button: cancel") << QByteArray("QPlatformTheme") << QByteArray("Cancel") << "Cancelar";
        QTest::newRow("unknown host") << QByteArray("QHttp") << QByteArray("Host %1 not found")
                                      << "Servidor %1 não encontrado";
        QTest::newRow("Quick file dialog: cancel")
            << QByteArray("DefaultFileDialog") << QByteArray("Cancel") << "Cancelar";
        QTest::newRow("QML engine") << QByteArray("Object") << QByteArray("Duplicate signal name")
                                    << "Nome de sinal duplicado";
    }

    void qtSpeaksPortuguese()
    {
        QFETCH(QByteArray, context);
        QFETCH(QByteArray, source);
        QFETCH(QString, shown);
        QCOMPARE(QCoreApplication::translate(context.constData(), source.constData()), shown);
    }

    // A request to a service that is not there fails in Portuguese, as the
    // popups then show it.
    void networkFailuresArePortuguese() { QCOMPARE(refusedRequestText(), QStringLiteral("Conexão recusada")); }
};

QTEST_GUILESS_MAIN(QtTranslationsTest)
#include "tst_qttranslations.moc"
