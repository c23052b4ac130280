#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

class SignatureController;

// Keeps the last document handed to the signature controller, so that the
// service client can sign it again once the user has been granted credits.
class RetrySingleton : public QObject
{
    Q_OBJECT
public:
    static RetrySingleton *instance();

    QUrl document;
    // Set by main right after it creates the controller; empty once it is gone.
    QPointer<SignatureController> controller;

private:
    RetrySingleton() = default;
};
