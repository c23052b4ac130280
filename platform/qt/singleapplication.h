#pragma once

#include <QApplication>
#include <QByteArray>
#include <QString>

#include <memory>

class SingleApplicationPrivate;

// A QApplication of which one process per key and per user is the primary
// instance. The key is made of the application name, the organisation name
// and domain, the application version and the executable's path: set them
// before constructing. Later starts of the same user become secondary
// instances that can hand messages to the primary over a local socket in a
// directory only this user can reach; connections from other users are
// refused.
class SingleApplication : public QApplication
{
    Q_OBJECT

public:
    enum Mode {
        User = 1 << 0,                  // always in force: instances never span users
        SecondaryNotification = 1 << 2, // the primary emits instanceStarted() for each secondary
        ExcludeAppVersion = 1 << 3,     // leave the version out of the key
        ExcludeAppPath = 1 << 4         // leave the executable's path out of the key
    };
    Q_DECLARE_FLAGS(Options, Mode)

    // A secondary instance connects to the primary within timeoutMs. Without
    // allowSecondary it exits the process with 0 right after connecting.
    SingleApplication(int &argc, char **argv, bool allowSecondary = false, Options options = Mode::User,
                      int timeoutMs = 1000);
    ~SingleApplication() override;

    bool isPrimary() const;
    bool isSecondary() const;
    // 0 for the primary; a number of its own for each secondary start.
    quint32 instanceId() const;
    // The primary's process id; -1 when a secondary could not find it.
    qint64 primaryPid() const;
    // Where the primary listens (empty when no private directory was usable).
    QString socketPath() const;

    // Sent by a secondary; true once the primary has confirmed receipt
    // within timeoutMs.
    bool sendMessage(const QByteArray &message, int timeoutMs = 100);

signals:
    void instanceStarted();
    // Emitted in the primary, on the GUI thread, once per message.
    void receivedMessage(quint32 instanceId, QByteArray message);

private:
    friend class SingleApplicationPrivate;
    std::unique_ptr<SingleApplicationPrivate> d;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(SingleApplication::Options)
