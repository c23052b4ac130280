// The signature history model over a real signature table.
#include "testhome.h"
#include "app/apphooks.h"
#include "core/config.h"
#include "core/logging.h"
#include "dao/database.h"
#include "dao/signaturedao.h"
#include "ui/desktoputils.h"
#include "models/historicomodel.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs HistoricoModel against the signature table that TestHome opens, comparing the rows the
// model shows with the rows the table holds. Before each test the table is emptied and the history
// length goes back to 15, because both outlive a test: the database handle is shared and the
// length sits in the Config singleton. Each test then builds its own model, mostly under
// QAbstractItemModelTester, which fails the test when signals and rows disagree. Rows are read
// through get(), the table by direct SQL, so the two are checked independently.
const QStringList kColors{"#4dd0e1", "#f6bf26", "#9e9e9e", "#a1887f", "#e06055", "#9ccc65"};

// The column name is pasted into the SQL because a bound value cannot stand for a column, so pass
// only literal names. Ordering by id lets callers find the latest entry with last(). A failed
// query gives an empty list, just as an empty table does.
QStringList storedColumn(const QString &column)
{
    QStringList values;
    QSqlQuery query(QStringLiteral("SELECT %1 FROM signature ORDER BY id").arg(column));
    while (query.next())
        values << query.value(0).toString();
    return values;
}

QStringList companies(const HistoricoModel &model)
{
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row)
        list << model.get(row).value("company").toString();
    return list;
}

// Writes past the model so that a test can choose the signing date. QVERIFY returns only from this
// helper: on a failed insert the test is marked failed but its remaining lines still run.
void storeEntry(const QString &company, const QDateTime &signedAt)
{
    SignatureDAO entry(company, QStringLiteral("PDF"), QStringLiteral("detalhe"));
    entry.sign_date = signedAt;
    QVERIFY(SignatureDAO::insert(entry));
}

} // namespace

class HistoricoModelTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;

private slots:
    // A failure here makes Qt Test skip the test functions, so none runs without a database.
    void initTestCase() { QVERIFY(TestHome::open(m_handle)); }

    void init()
    {
        QVERIFY(SignatureDAO::removeAll());
        // trimUnderTester leaves this at 5 and builtFromTheNewestEntries at 2, so it must be
        // restored before the next model is built.
        Config::instance()->setHistoricoValue(15);
    }

    void rolesAndOutOfRangeRows()
    {
        HistoricoModel model;
        // The numbers are pinned because views may rely on them: 0 is Qt::DisplayRole and 256 is
        // Qt::UserRole, from which the other roles count up.
        const QHash<int, QByteArray> expected{
            {0, "type_name"}, {256, "type_color"}, {257, "company"}, {258, "comments"}, {259, "date"}};
        QCOMPARE(model.roleNames(), expected);
        model.addNew("PDF", "Empresa", "obs");
        // The model has one row, so role 260 and row 1 are each one past the end.
        QVERIFY(!model.data(model.index(0), 260).isValid());
        QVERIFY(!model.data(model.index(1), 0).isValid());
        // Rows just outside either end still give a map with all five keys, each holding an empty
        // string. QVariantMap sorts its keys, hence the alphabetical list.
        for (int row : {-1, 1}) {
            const QVariantMap map = model.get(row);
            QCOMPARE(map.keys(), QStringList({"comments", "company", "date", "type_color", "type_name"}));
            for (const QVariant &value : map)
                QCOMPARE(value.toString(), QString());
        }
    }

    void addNewStoresAndShowsAtTheTop_data()
    {
        QTest::addColumn<QString>("fileType");
        QTest::addColumn<QString>("storedType");
        QTest::addColumn<QString>("label");
        QTest::newRow("PDF") << "PDF"
                             << "PDF"
                             << "PDF";
        QTest::newRow("XML") << "XML"
                             << "XML"
                             << "XML";
        QTest::newRow("IMG") << "IMG"
                             << "IMG"
                             << "IMG";
        // Stored as ZEP but labelled AL, which is why the stored and the shown type need separate
        // columns.
        QTest::newRow("ZEP") << "ZEP"
                             << "ZEP"
                             << "AL";
        QTest::newRow("OTHERS") << "OTHERS"
                                << "OTHERS"
                                << "OTHERS";
        // Type names are matched by case: "pdf" is not "PDF" and falls to OTHERS, as the empty
        // type does.
        QTest::newRow("lower case") << "pdf"
                                    << "OTHERS"
                                    << "OTHERS";
        QTest::newRow("empty") << ""
                               << "OTHERS"
                               << "OTHERS";
    }

    void addNewStoresAndShowsAtTheTop()
    {
        QFETCH(QString, fileType);
        QFETCH(QString, storedType);
        QFETCH(QString, label);
        HistoricoModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // An earlier row is needed to tell inserting at the top from appending: "antes" must end
        // up in row 1.
        model.addNew("PDF", "antes", "");
        model.addNew(fileType, "Empresa X", "detalhes");
        QCOMPARE(storedColumn("file_type").last(), storedType);
        const QVariantMap top = model.get(0);
        QCOMPARE(top.value("type_name").toString(), label);
        QCOMPARE(top.value("company").toString(), QString("Empresa X"));
        QCOMPARE(top.value("comments").toString(), QString("detalhes"));
        QCOMPARE(top.value("date").toString(), QDate::currentDate().toString("dd/MM/yy"));
        QVERIFY(kColors.contains(top.value("type_color").toString()));
        QCOMPARE(model.get(1).value("company").toString(), QString("antes"));
    }

    // Up to 30 characters a name stays whole. Beyond that the first and last words stay, the
    // middle ones shrink to an initial with a dot, and lower-case da, de and do vanish.
    void savedSignatureEntry_data()
    {
        QTest::addColumn<QString>("signer");
        QTest::addColumn<QString>("shown");
        QTest::newRow("30 characters kept") << "ABCDEFGHIJ KLMNOPQRST UVWXYZAB"
                                            << "ABCDEFGHIJ KLMNOPQRST UVWXYZAB";
        QTest::newRow("31 characters abbreviated") << "ABCDEFGHIJ KLMNOPQRST UVWXYZABC"
                                                   << "ABCDEFGHIJ K. UVWXYZABC";
        // Over the limit, but a single word has no middle to shorten.
        QTest::newRow("one long word kept") << QString(35, 'W') << QString(35, 'W');
        QTest::newRow("da dropped") << "MARIANAS ALMEIDA da SILVA FERNANDES"
                                    << "MARIANAS A. S. FERNANDES";
        QTest::newRow("de and do dropped, DE kept") << "PEDRO de LIMA do CARMO DE ALBUQUERQUE"
                                                    << "PEDRO L. C. D. ALBUQUERQUE";
        QTest::newRow("double blank adds nothing") << "JOAO  PEDRO SOUZA SANTOS OLIVEIRA"
                                                   << "JOAO P. S. S. OLIVEIRA";
        // Initials are taken as whole accented characters, and the upper-case DA counts as a word,
        // giving "D.".
        QTest::newRow("accented") << "JOÃO ÉDSON ÂNGELO ÚRSULA DA SILVEIRA"
                                  << "JOÃO É. Â. Ú. D. SILVEIRA";
    }

    // Through the bridge's signal as start-up connects it: writing a signed
    // file adds an entry.
    void savedSignatureEntry()
    {
        QFETCH(QString, signer);
        QFETCH(QString, shown);
        HistoricoModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Text-based connections are matched at run time and return false on a mismatch, so the
        // result is checked. The connection ends with the model.
        QVERIFY(QObject::connect(Utils::instance(), SIGNAL(signatureToSaveNew(QString, QString)), &model,
                                 SLOT(signatureSave(QString, QString))));
        QTemporaryDir dir;
        const QString path = dir.filePath("contrato_sig.p7s");
        model.signatureSave(path, signer);
        const QVariantMap top = model.get(0);
        QCOMPARE(top.value("type_name").toString(), QString("AL"));
        QCOMPARE(top.value("company").toString(), path);
        QCOMPARE(top.value("comments").toString(), QString("Assinado por: ") + shown);
        QCOMPARE(storedColumn("file_type"), QStringList({"ZEP"}));

        // Created after the direct call, so it counts only the row that writeFile causes. The path
        // is the same in both entries, so this count is what proves the second one.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        static_cast<DesktopUtils *>(Utils::instance())->writeFile(QUrl::fromLocalFile(path), ".p7s");
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(model.get(0).value("company").toString(), path);
    }

    // With the history length at 15, a 16th entry drops the bottom row; the
    // table keeps it.
    void trimUnderTester()
    {
        HistoricoModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (int i = 1; i <= 15; ++i)
            model.addNew("PDF", QString::number(i), "");
        QCOMPARE(model.rowCount(), 15);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        model.addNew("XML", "16", "");
        QCOMPARE(model.rowCount(), 15);
        QCOMPARE(removed.size(), 1);
        // Argument 1 is the first removed row. Index 15 shows the order: the new entry goes in on
        // top, making 16 rows, and then the last one, company "1", is dropped.
        QCOMPARE(removed.at(0).at(1).toInt(), 15);
        QCOMPARE(companies(model).first(), QString("16"));
        QCOMPARE(companies(model).last(), QString("2"));
        QCOMPARE(storedColumn("company").size(), 16);

        Config::instance()->setHistoricoValue(5);
        // Reloads the model from the table under the new length, leaving 5 of the 16 entries.
        model.getHistoricoList();
        QCOMPARE(model.rowCount(), 5);
        // Row 7 is outside the 5 rows and is ignored; row 0 goes, leaving 4. The table keeps its
        // 16 entries, whereas eraseList() empties both.
        model.remove(7);
        model.remove(0);
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(storedColumn("company").size(), 16);
        model.eraseList();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(storedColumn("company"), QStringList());
    }

    void builtFromTheNewestEntries()
    {
        // "dezembro" is inserted last but is the oldest, so sorting by id, by month or by
        // day-first text would each give another result. The length is set before the model is
        // built because construction loads the rows.
        storeEntry("janeiro", QDateTime(QDate(2026, 1, 31), QTime(10, 0)));
        storeEntry("fevereiro", QDateTime(QDate(2026, 2, 1), QTime(9, 0)));
        storeEntry("dezembro", QDateTime(QDate(2025, 12, 24), QTime(18, 30)));
        Config::instance()->setHistoricoValue(2);
        HistoricoModel model;
        QCOMPARE(companies(model), QStringList({"fevereiro", "janeiro"}));
        QCOMPARE(model.get(0).value("date").toString(), QString("01/02/26"));
        QCOMPARE(model.get(0).value("type_name").toString(), QString("PDF"));
        QCOMPARE(model.get(0).value("comments").toString(), QString("detalhe"));
    }

    void setReportsEveryRole()
    {
        HistoricoModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.addNew("PDF", "a", "b");
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.set(0, HistoricoModel::ZEP, "c", "d", "01/01/30");
        // Row 1 does not exist, so this must emit nothing and the count below stays at 1.
        model.set(1, HistoricoModel::PDF, "x", "x", "x");
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(2).value<QVector<int>>(), QVector<int>({0, 256, 257, 258, 259}));
        QCOMPARE(model.get(0).value("type_name").toString(), QString("AL"));
        QCOMPARE(model.get(0).value("date").toString(), QString("01/01/30"));
        model.set(0, HistoricoModel::DocumentType(9), "c", "d", "e");
        QCOMPARE(model.get(0).value("type_name").toString(), QString("OTHERS"));
    }
};

// Written out because installPopupBridge() has to run between creating the QApplication and the
// first test; savedSignatureEntry relies on Utils::instance() being a DesktopUtils.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    installPopupBridge();
    HistoricoModelTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_historicomodel.moc"
