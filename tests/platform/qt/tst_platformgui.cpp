// The StatusBar QML element and the window and system helpers.
#include "statusbar.h"
#include "systeminfo.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSysInfo>
#include <QTest>
#include <QWindow>

// Uses real Qt objects, an engine, an item and a window, so what it checks is the behaviour a
// running program gets.
class TestPlatformGui : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test: the import of StatusBar 0.1 resolves only after the type is
    // registered.
    void initTestCase() { registerStatusBarType(); }

    // The main window's element, as it is written there, must resolve.
    void statusBarElementResolves()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick 2.12\n"
                          "import StatusBar 0.1\n"
                          "Item { StatusBar { objectName: \"bar\"; color: \"#104857\"; theme: StatusBar.Light } }\n",
                          QUrl(QStringLiteral("qrc:/test.qml")));
        // create() answers null when the text does not parse or an import fails, and errorString()
        // then says why. Declared after the engine, the root goes before it.
        QScopedPointer<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto *bar = root->findChild<StatusBar *>(QStringLiteral("bar"));
        QVERIFY(bar);
        QCOMPARE(bar->color(), QColor(QStringLiteral("#104857")));
        QCOMPARE(bar->theme(), StatusBar::Light);
        QCOMPARE(bar->childItems().size(), 0);
    }

    void systemEditionNamesTheDistribution()
    {
        const QString edition = platform::systemEdition();
        QVERIFY(!edition.isEmpty());
        // Where Qt cannot name the system, the fallback text is expected instead of Qt's own
        // wording.
        if (QSysInfo::productType() == QLatin1String("unknown"))
            QCOMPARE(edition, QString::fromUtf8(platform::unknownEditionText));
        else
            QCOMPARE(edition, QSysInfo::prettyProductName());
    }

    void bringWindowToFront()
    {
        QVERIFY(!platform::bringWindowToFront(nullptr));
        QWindow window;
        QVERIFY(!window.isVisible());
        QVERIFY(platform::bringWindowToFront(&window));
        QVERIFY(window.isVisible());
        QVERIFY(platform::allowSetForegroundWindow(QCoreApplication::applicationPid()));
    }
};

// A window and Qt Quick items need a GUI application object, which the guiless main does not
// create.
QTEST_MAIN(TestPlatformGui)
#include "tst_platformgui.moc"
