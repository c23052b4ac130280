// Runs the Qt Quick tests of one folder against the screens, with the
// fixtures as their setup.
#include "qmlfixtures.h"

#include <QApplication>
#include <QtQuickTest>

int main(int argc, char **argv)
{
    // The tray icon, its menu and the file dialogs are widgets.
    QApplication app(argc, argv);
    QmlFixtures fixtures;
    return quick_test_main_with_setup(argc, argv, OSM_QML_TEST_NAME, QUICK_TEST_SOURCE_DIR, &fixtures);
}
