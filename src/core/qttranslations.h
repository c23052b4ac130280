#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

// Qt's own texts (its file dialogs, its network failures, its controls) in
// the interface's language, Portuguese (Brazil), whatever the system's
// locale: the rest of the interface is written in Portuguese.
namespace QtTranslations {

// Qt's catalogues the interface needs, by base name ("qtbase").
QStringList catalogues();

// Installs each catalogue found in folder (Qt's translations folder when
// empty) on app; a missing one is logged and skipped. Answers how many were
// installed.
int install(QCoreApplication *app, const QString &folder = QString());

} // namespace QtTranslations
