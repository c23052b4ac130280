#include "network/managerpool.h"

#include <QCoreApplication>
#include <QList>
#include <QNetworkAccessManager>
#include <QPointer>

namespace {

// Enough for the clients that come and go side by side (an endpoint request
// and its signer flow, an import and its discovery); more would only keep
// idle threads and sockets.
const int kIdleKept = 4;

QList<QPointer<QNetworkAccessManager>> &idle()
{
    static QList<QPointer<QNetworkAccessManager>> managers;
    return managers;
}

int &lentCount()
{
    static int count = 0;
    return count;
}

} // namespace

namespace ManagerPool {

QNetworkAccessManager *take()
{
    ++lentCount();
    QList<QPointer<QNetworkAccessManager>> &managers = idle();
    while (!managers.isEmpty()) {
        const QPointer<QNetworkAccessManager> manager = managers.takeLast();
        if (manager)
            return manager;
    }
    // Owned by the application, so that none outlives it.
    return new QNetworkAccessManager(QCoreApplication::instance());
}

void giveBack(QNetworkAccessManager *manager)
{
    if (!manager)
        return;
    --lentCount();
    QList<QPointer<QNetworkAccessManager>> &managers = idle();
    managers.removeAll(nullptr);
    if (managers.size() >= kIdleKept || !QCoreApplication::instance()) {
        manager->deleteLater();
        return;
    }
    managers.append(manager);
}

int lent()
{
    return lentCount();
}

} // namespace ManagerPool
