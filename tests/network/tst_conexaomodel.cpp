/*
 * Checks the list that ConexaoModel keeps of SlotSocket sessions. A helper opens sessions on an
 * unreachable gateway and the fixture owns them; the tests hand them to the model with
 * followSession(), emit the sessions' signals themselves and then compare rows, roles and change
 * signals. A ModelMirror and Qt's model tester listen beside the model, so a row change that is
 * not announced properly fails the test. Separate tests cover arguments that are no link, and a
 * session released while it waits on a local listener at port 443.
 */
#include "logcapture.h"
#include "modelmirror.h"
#include "servicetestenv.h"

#include "network/conexaomodel.h"
#include "network/slotsocket.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
// Refers to the captured lines themselves, not a copy: clearing g_log empties the capture, which
// is how a test limits its log checks to the step that follows.
QStringList &g_log = LogCapture::lines();
} // namespace

// Real sessions whose gateway cannot be reached: the test plays the
// session's own signals for connection, authorisation, token and end.
class ConexaoModelTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    // Owns the sessions, while tests and model hold plain pointers. A pointer from session() is
    // good until cleanup() or until its entry is reset, which leaves a null entry in the vector.
    std::vector<std::unique_ptr<SlotSocket>> m_sessions;

    // Opens a session with a chosen code, client and lifetime in seconds. The redirect address is
    // percent-encoded so that its own '&' does not split the link: cb%3Fx%3D1%26y%3D2 comes back
    // as cb?x=1&y=2. The gateway's name ends in .invalid, a domain reserved never to resolve, so
    // no real connection interferes with the signals the tests emit.
    SlotSocket *session(const QString &code, const QString &clientId, int lifetime = 600)
    {
        auto owned = std::make_unique<SlotSocket>(nullptr);
        SlotSocket *s = owned.get();
        m_sessions.push_back(std::move(owned));
        s->requestUrl("zep://?zep_url=http%3A%2F%2Fgateway.invalid&response_type=code&client_id=" + clientId
                          + "&code_challenge=CH&code_challenge_method=S256"
                            "&redirect_uri=https%3A%2F%2Fpage.example%2Fcb%3Fx%3D1%26y%3D2&scope=multi_signature"
                            "&state=ST&lifetime="
                          + QString::number(lifetime) + "&login_hint=LH&company=ACME",
                      code);
        return s;
    }

    // Reads the codes in row order through data(), so comparing the result checks order as well as
    // content.
    static QStringList codes(const ConexaoModel &model)
    {
        QStringList all;
        for (int row = 0; row < model.rowCount(); ++row)
            all << model.data(model.index(row), ConexaoModel::CodeRole).toString();
        return all;
    }

private slots:
    void initTestCase()
    {
        freshServiceConfig(m_handle);
        LogCapture::install(true);
    }

    // Qt Test calls this after each test function. The function's local model is destroyed by
    // then, so the sessions left here outlive the model that followed them.
    void cleanup() { m_sessions.clear(); }

    void roleNamesAndNumbers()
    {
        ConexaoModel model;
        const QHash<int, QByteArray> names = model.roleNames();
        QCOMPARE(names.size(), 13);
        QCOMPARE(names.value(0), QByteArray("code_token"));
        QCOMPARE(names.value(1), QByteArray("code"));
        QCOMPARE(names.value(2), QByteArray("response_type"));
        // From here the numbers count from Qt::UserRole, which is 256: scope at 260 is UserRole +
        // 4 and validity at 265 is UserRole + 9.
        QCOMPARE(names.value(256), QByteArray("client_id"));
        QCOMPARE(names.value(260), QByteArray("scope"));
        QCOMPARE(names.value(265), QByteArray("validity"));
        ConexaoModel other;
        QCOMPARE(other.roleNames(), names);
    }

    void connectAuthoriseTokenRemove()
    {
        // layoutChanged carries these two types, and QSignalSpy can record only arguments whose
        // types are registered, so this comes before the spies.
        qRegisterMetaType<QList<QPersistentModelIndex>>();
        qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
        ConexaoModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        ModelMirror view(&model, ConexaoModel::CodeRole);
        QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        // Captures by reference, so each call judges the mirror as it stands at that moment.
        auto viewFollows = [&]() { return !view.removedUnseen && view.rows == view.actual(); };

        // Created and connected in the order c, a, b, so the sorted list expected below cannot
        // come from insertion order.
        SlotSocket *c = session("code-c", "cc");
        SlotSocket *a = session("code-a", "aa", 100); // below the minimum: five minutes
        SlotSocket *b = session("code-b", "bb");
        for (SlotSocket *s : {c, a, b})
            model.followSession(s);

        // Connected sessions are listed at once, in order of their codes, and
        // the views are told of each.
        const QDateTime before = QDateTime::currentDateTime();
        for (SlotSocket *s : {c, a, b})
            emit s->connected(s);
        QCOMPARE(codes(model), (QStringList{"code-a", "code-b", "code-c"}));
        QVERIFY(viewFollows());
        // Connecting adds rows without a layout change. The first one comes from the authorisation
        // below, the second from the token.
        QCOMPARE(layouts.size(), 0);
        // The link asked for 100 seconds and gets 300. The expiry is set between the two clock
        // readings, so it must lie between the earlier one plus 300 and the later one plus 300.
        QVERIFY(a->expiry() >= before.addSecs(300) && a->expiry() <= QDateTime::currentDateTime().addSecs(300));
        QVERIFY(b->expiry() >= before.addSecs(600));
        emit b->authorized(b);
        QCOMPARE(layouts.size(), 1);

        // Every role of a row.
        const QModelIndex row0 = model.index(0);
        // Kept for the comparison after the token step, where this value must be unchanged.
        const QString codeToken = a->connectionRequest()->codeToken;
        QCOMPARE(codeToken.size(), 43);
        QVERIFY(codeToken != "code-a");
        QCOMPARE(model.data(row0, Qt::DisplayRole).toString(), codeToken);
        QCOMPARE(model.data(row0, ConexaoModel::ResponseTypeRole).toString(), QString("code"));
        QCOMPARE(model.data(row0, ConexaoModel::ClientIdRole).toString(), QString("aa"));
        QCOMPARE(model.data(row0, ConexaoModel::CodeChallengeRole).toString(), QString("CH"));
        QCOMPARE(model.data(row0, ConexaoModel::CodeChallengeMethodRole).toString(), QString("S256"));
        QCOMPARE(model.data(row0, ConexaoModel::RedirectUriRole).toString(),
                 QString("https://page.example/cb?x=1&y=2"));
        QCOMPARE(model.data(row0, ConexaoModel::ScopeRole).toString(), QString("multi_signature"));
        QCOMPARE(model.data(row0, ConexaoModel::StateRole).toString(), QString("ST"));
        QCOMPARE(model.data(row0, ConexaoModel::LifetimeRole).toInt(), 300);
        QCOMPARE(model.data(row0, ConexaoModel::LoginHintRole).toString(), QString("LH"));
        QCOMPARE(model.data(row0, ConexaoModel::CompanyRole).toString(), QString("ACME"));
        QCOMPARE(model.data(row0, ConexaoModel::ValidityRole).toDateTime(), a->expiry());
        QVERIFY(!model.data(row0, Qt::UserRole + 99).isValid());
        // Valid rows are 0 to 2, so 3 is the first one past the end and yields an invalid value,
        // like the unknown role above.
        QVERIFY(!model.data(model.index(3), ConexaoModel::CodeRole).isValid());

        // get() returns a row as a map keyed by role names, hence the same 13 entries as
        // roleNames().
        const QVariantMap map = model.get(1);
        QCOMPARE(map.size(), 13);
        QCOMPARE(map.value("code").toString(), QString("code-b"));
        QCOMPARE(map.value("validity").toDateTime(), b->expiry());

        // A reconnection enters the same session again and extends its expiry.
        a->setExpiry(before.addSecs(-5));
        emit a->connected(a);
        QCOMPARE(model.rowCount(), 3);
        QVERIFY(viewFollows());
        QVERIFY(a->expiry() >= before.addSecs(300));

        // A later session with the same code replaces the earlier one.
        SlotSocket *b2 = session("code-b", "bb2");
        model.followSession(b2);
        emit b2->connected(b2);
        QCOMPARE(model.rowCount(), 3);
        // The count alone would not show the replacement; the client id proves that row 1 now
        // belongs to b2.
        QCOMPARE(model.data(model.index(1), ConexaoModel::ClientIdRole).toString(), QString("bb2"));
        QVERIFY(viewFollows());

        // The issued token refreshes the rows but is never shown nor logged.
        g_log.clear();
        emit a->tokenized("code-a", "ISSUED-ACCESS-TOKEN");
        // One more than after the authorisation, so the reconnection, the replacement and the
        // token together caused a single layout change.
        QCOMPARE(layouts.size(), 2);
        QCOMPARE(model.data(model.index(0), ConexaoModel::CodeTokenRole).toString(), codeToken);
        QVERIFY(!g_log.join('\n').contains("ISSUED-ACCESS-TOKEN"));
        QVERIFY(!g_log.join('\n').contains("code-a"));

        // The user ends a connection; rows out of range are left alone.
        model.remove(3);
        model.remove(-1);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(removed.size(), 0);
        model.remove(0);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(codes(model), (QStringList{"code-b", "code-c"}));
        // Its closing later finds the code gone.
        emit a->disconnected("code-a");
        QCOMPARE(model.rowCount(), 2);

        QVERIFY(viewFollows());
        // The page ends another.
        emit c->disconnected("code-c");
        QCOMPARE(codes(model), QStringList{"code-b"});
        QCOMPARE(removed.size(), 2);
        QVERIFY(viewFollows());

        // A session that goes away while listed leaves no row behind.
        for (auto &owned : m_sessions) {
            // Destroys the session while the model still lists it. Only b2 is reset, since the
            // rows of a and c are already gone and the row must vanish through b2's destruction.
            if (owned.get() == b2)
                owned.reset();
        }
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(removed.size(), 3);
        QVERIFY(viewFollows());
    }

    // A session that connects and ends before it is authorised (choice
    // cancelled, gateway refusal, no certificate), beside a listed one.
    void endedBeforeAuthorisation()
    {
        ConexaoModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        ModelMirror view(&model, ConexaoModel::CodeRole);
        SlotSocket *listed = session("code-m", "m");
        // "code-a" sorts before "code-m", so this session takes row 0 and pushes the listed one to
        // row 1. Its removal must then take the upper row and leave the other.
        SlotSocket *cancelled = session("code-a", "a");
        model.followSession(listed);
        model.followSession(cancelled);
        emit listed->connected(listed);
        emit listed->authorized(listed);
        emit cancelled->connected(cancelled);
        QCOMPARE(view.rows, view.actual());
        emit cancelled->disconnected("code-a");
        QVERIFY(!view.removedUnseen);
        QCOMPARE(view.rows, QStringList{"code-m"});
        QCOMPARE(view.actual(), QStringList{"code-m"});
    }

    // An argument or message part that is no link opens nothing.
    void notALinkStartsNothing()
    {
        ConexaoModel model;
        g_log.clear();
        // Both entry points are tried, one with a file path and one with a switch. Each refusal
        // logs its own line, which makes the two counted below.
        model.createSocket(QStringLiteral("/home/ana/contrato.pdf"));
        model.createSocketInternal(QStringLiteral("-SHOW"));
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!g_log.join('\n').contains(QStringLiteral("Inciando requestUrl")));
        QCOMPARE(g_log.filter(QStringLiteral("Not a zep:// link; nothing started")).size(), 2);
    }

    // A session still waiting for its gateway when the application ends is
    // released with its socket, which closes its connection.
    void releasedAtTheEnd()
    {
        QTcpServer gateway;
        QVERIFY2(gateway.listen(QHostAddress::LocalHost, 443), "the gateway needs port 443 inside the test namespace");
        {
            // The model is destroyed at the end of this block, yet the connection is awaited after
            // it: the session does not end with its model.
            ConexaoModel model;
            model.createSocket(QStringLiteral("zep://?zep_url=http%3A%2F%2Fsigner.test&client_id=c&code_challenge=CH"));
        }
        QTRY_VERIFY(gateway.hasPendingConnections());
        QTcpSocket *connection = gateway.nextPendingConnection();
        // Created before the release, so the disconnection cannot pass unnoticed.
        QSignalSpy closed(connection, &QTcpSocket::disconnected);
        SlotSocket::releaseAll();
        // As the application's end does: the released sockets go with the deferred deletions.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(closed.wait());
    }

    void onClickedAnswersZero()
    {
        ConexaoModel model;
        QCOMPARE(model.onClicked(2, true), 0);
    }
};

int main(int argc, char **argv)
{
    // The application object comes before the fixture, because timers, sockets and deferred
    // deletions need it, and it is destroyed after the fixture.
    QCoreApplication app(argc, argv);
    ConexaoModelTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_conexaomodel.moc"
