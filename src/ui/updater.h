#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// Looks for and applies updates through the installer's maintenance tool.
// The tool is a program of the installation folder: it is always started by
// its absolute path there, with that folder as its working directory, and
// its update scripts are given by absolute path too; it is never looked up
// on PATH or in the current directory.
class Updater : public QObject
{
    Q_OBJECT
public:
    // installationDir is the folder that holds the maintenance tool and its
    // scripts; empty means the folder of this executable
    // (QCoreApplication::applicationDirPath), which is what the application
    // uses. Tests pass a folder of their own.
    explicit Updater(const QString &installationDir = QString(), QObject *parent = nullptr);

    // The check at start-up, by the update_option setting.
    void checkOnStartup();
    // "Verificar agora" of the settings page: check and tell the user.
    Q_INVOKABLE void updateNow();
    // One run of the tool's check; true when an update is pending, with the
    // tool's output in details.
    bool checkUpdates(QString &details);
    // Starts the tool's update (not waited for) and the check ten minutes on.
    void startUpdate(bool interactive);

    QString installationDir() const { return m_installationDir; }
    QString maintenanceTool() const;
    // The single-shot timer of the check after an update (tests).
    const QTimer &verifyTimer() const { return m_verifyTimer; }

    // The program to start anew once an applied update has ended the event
    // loop; empty while no restart is due. The restart waits for the end of
    // the shutdown: only a process that has given up the single-instance
    // lock lets the new one become the primary instance.
    QString restartProgram() const { return m_restartProgram; }
    // Starts program detached, without arguments and without a shell, so a
    // path with blanks stays one program path.
    static bool launchRestart(const QString &program);

public slots:
    // The confirmation popup's accept: the interactive update.
    void updateDialogReturn();
    // Ten minutes after an update: restart unless it is still pending.
    void verifyUpdateSuccess();

private:
    void askToUpdate(const QString &details);

    QString m_installationDir;
    QTimer m_verifyTimer;
    QString m_restartProgram;
};
