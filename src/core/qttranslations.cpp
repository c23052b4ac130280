/*
 * Loads the Brazilian Portuguese file of each catalogue and installs it on the application,
 * counting successes; a failure does not stop the remaining ones.
 */
#include "core/qttranslations.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QTranslator>

namespace QtTranslations {

QStringList catalogues()
{
    return {QStringLiteral("qtbase"), QStringLiteral("qtdeclarative"), QStringLiteral("qtquickcontrols"),
            QStringLiteral("qtquickcontrols2")};
}

int install(QCoreApplication *app, const QString &folder)
{
    const QString from = folder.isEmpty() ? QLibraryInfo::location(QLibraryInfo::TranslationsPath) : folder;
    int installed = 0;
    for (const QString &catalogue : catalogues()) {
        // The application owns the translator, which lives as long as Qt's texts are asked for.
        auto *translator = new QTranslator(app);
        // Loading comes first, and a failed load skips the installation. For "qtbase" the name
        // asked for is "qtbase_pt_BR".
        if (translator->load(catalogue + QStringLiteral("_pt_BR"), from) && app->installTranslator(translator)) {
            ++installed;
            continue;
        }
        qWarning() << "Qt translation not found:" << catalogue << "in" << from;
        // Otherwise the unused translator would stay with its parent until the application ends.
        delete translator;
    }
    return installed;
}

} // namespace QtTranslations
