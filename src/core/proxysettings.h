#pragma once

#include <QString>

// The proxy the user configured, applied to the whole application.
struct ProxySettings
{
    QString host;
    QString port;
    bool authenticated = false;
    QString username;
    QString password;

    // No host: the system's proxy configuration is used.
    void apply() const;

    // The proxy in force for requests to serviceHost (the application's own,
    // else the system's).
    static QString effectiveHost(const QString &serviceHost);
    static QString effectivePort(const QString &serviceHost);
};
