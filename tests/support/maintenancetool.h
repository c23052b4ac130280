#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// A scripted maintenance tool in an installation folder of its own, whose
// path has blanks in it. Every run appends one line to calls.txt beside it:
// its working directory, its program path and its arguments. The check
// ("check-updates") prints check-output.txt and is killed when a file named
// "crash" is beside it.
class ScriptedMaintenanceTool
{
public:
    struct Call
    {
        QString cwd;
        QString program;
        QStringList arguments;
    };

    ScriptedMaintenanceTool() : m_folder(m_base.path() + QStringLiteral("/pasta de instalacao"))
    {
        QDir().mkpath(m_folder);
        write(toolPath(), kScript);
        QFile(toolPath()).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Check outputs: nothing pending, and one update listed.
    static QString nothingPending() { return QStringLiteral("There are currently no updates available\n"); }
    static QString updateListed()
    {
        return QStringLiteral("<updates>\n    <update name=\"Osmirandel\" version=\"2.1.0\" size=\"52428800\"/>\n"
                              "</updates>\n");
    }

    QString folder() const { return m_folder; }
    QString toolPath() const { return m_folder + QStringLiteral("/maintenancetool"); }

    void setOutput(const QString &output) { write(m_folder + QStringLiteral("/check-output.txt"), output.toUtf8()); }
    void setCrashing() { write(m_folder + QStringLiteral("/crash"), QByteArray()); }
    void remove() { QFile::remove(toolPath()); }

    QList<Call> calls() const
    {
        QList<Call> all;
        QFile file(m_folder + QStringLiteral("/calls.txt"));
        if (!file.open(QIODevice::ReadOnly))
            return all;
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        for (const QString &line : lines) {
            Call call;
            for (const QString &field : line.split('|')) {
                if (field.startsWith(QLatin1String("cwd=")))
                    call.cwd = field.mid(4);
                else if (field.startsWith(QLatin1String("program=")))
                    call.program = field.mid(8);
                else if (field.startsWith(QLatin1String("arg=")))
                    call.arguments << field.mid(4);
            }
            all << call;
        }
        return all;
    }

    // Until at least count runs have been recorded (a detached run writes
    // later); true when exactly count have.
    bool waitForCalls(int count, int timeoutMs = 10000) const
    {
        (void)QTest::qWaitFor([&] { return calls().size() >= count; }, timeoutMs);
        return calls().size() == count;
    }

    bool isCheck(const Call &call) const
    {
        return call.cwd == m_folder && call.program == toolPath()
               && call.arguments == QStringList{QStringLiteral("check-updates")};
    }

    // The update with its script, both by absolute path, run in the folder.
    bool isUpdate(const Call &call, const QString &script) const
    {
        return call.cwd == m_folder && call.program == toolPath()
               && call.arguments
                      == QStringList{QStringLiteral("--updater"), QStringLiteral("--script"),
                                     m_folder + QLatin1Char('/') + script};
    }

    // Puts a program into the folder. A hard link keeps the path it is
    // started by (a symbolic one would be resolved); a copy where linking is
    // impossible.
    bool place(const QString &program, const QString &name) const
    {
        const QString to = m_folder + QLatin1Char('/') + name;
        if (::link(QFile::encodeName(program).constData(), QFile::encodeName(to).constData()) == 0)
            return true;
        return QFile::copy(program, to) && QFile(to).setPermissions(QFile(program).permissions());
    }

private:
    static constexpr const char *kScript = R"(#!/bin/sh
here=$(dirname "$0")
line="cwd=$(pwd)|program=$0"
for a in "$@"; do line="$line|arg=$a"; done
printf '%s\n' "$line" >> "$here/calls.txt"
if [ "$1" = "check-updates" ]; then
    if [ -f "$here/crash" ]; then kill -KILL $$; fi
    if [ -f "$here/check-output.txt" ]; then cat "$here/check-output.txt"; fi
fi
exit 0
)";

    static void write(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(content);
    }

    QTemporaryDir m_base;
    QString m_folder;
};
