// The screen report that tests of the real application read to find where
// to click (tests/support/windowanswerer.cpp): a window is reported with
// its buttons where its drawn frames put them, never from before the
// window has its size. Runs on a display of its own, with openbox (whose
// answer to a new window takes a round trip through the X server) and
// without a window manager.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A notice's shape: a button at the bottom centre of a 300 x 200 window.
const char kNotice[] = R"(import QtQuick 2.15
Item {
    anchors.fill: parent
    Rectangle {
        objectName: "acceptButton"
        width: 100; height: 40
        anchors { bottom: parent.bottom; bottomMargin: 10; horizontalCenter: parent.horizontalCenter }
    }
}
)";

} // namespace

class ScreenReportTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QLibrary m_answerer{QStringLiteral(OSM_WINDOW_ANSWERER)};

    QString report() const { return m_dir.filePath(QStringLiteral("screens.json")); }

    // The window's entry in the report as it stands; empty while it is not there.
    QJsonObject reported(const QString &id) const
    {
        QFile file(report());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        for (const QJsonValue &window : QJsonDocument::fromJson(file.readAll()).object().value("windows").toArray()) {
            if (window.toObject().value("id").toString() == id)
                return window.toObject();
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("OSM_SCREEN_REPORT", report().toLocal8Bit());
        // Its start runs at once in an application that exists already.
        QVERIFY2(m_answerer.load(), qPrintable(m_answerer.errorString()));
    }

    void placesAButtonWhereTheWindowDrawsIt()
    {
        QFile qml(m_dir.filePath(QStringLiteral("Notice.qml")));
        QVERIFY(qml.open(QIODevice::WriteOnly));
        qml.write(kNotice);
        qml.close();
        QQuickView view;
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setSource(QUrl::fromLocalFile(qml.fileName()));
        QCOMPARE(view.status(), QQuickView::Ready);
        view.resize(300, 200);
        view.show();
        const QString id = QString::number(view.winId());
        // The thread is held past the report's period right after the
        // window shows, as building a notice does on a busy machine: the
        // report comes due before the window has been told its size.
        QElapsedTimer held;
        held.start();
        while (held.elapsed() < 400) {
        }

        // The first report that names the window already places the button
        // where the drawn window shows it.
        QJsonObject first;
        QVERIFY(QTest::qWaitFor([&] { return !(first = reported(id)).isEmpty(); }, 10000));
        const QJsonArray place = first.value("places").toObject().value("acceptButton").toArray();
        QCOMPARE(QPoint(place.at(0).toInt(-1), place.at(1).toInt(-1)), QPoint(150, 170));
        QVERIFY(view.isExposed());
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ScreenReportTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screenreport.moc"
