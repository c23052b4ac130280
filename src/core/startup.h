#pragma once

#include <QString>
#include <QStringList>

// What the command line asks of a start.
struct StartupOptions
{
    QString link;      // the last argument that is not "-show"
    bool show = false; // "-show" was given (exact, case-sensitive)
    bool raise = true; // no link (also an argument that is none), or a log-upload link
};

// arguments: the whole argument list, program path first.
StartupOptions parseArguments(const QStringList &arguments);

// Holds "zep://": anything else opens nothing.
bool isLink(const QString &text);
// "zep://" + the link host + "/?token=".
bool isLogUploadLink(const QString &link);
QString linkHost();
