#pragma once

class QNetworkAccessManager;

// The network managers of the service clients. A client with a request
// pending holds a manager that no other client uses, so no request of one
// client ever queues behind another's connections; when nothing of it is
// pending it gives the manager back, and the next request, of any client,
// takes it with its HTTP thread started and its connections to the service
// still open. Managers have no settings of their own: they use the
// process-wide proxy.
namespace ManagerPool {

// An idle manager, the one given back last, else a new one.
QNetworkAccessManager *take();
// Back to the idle ones; beyond the few kept, it is deleted.
void giveBack(QNetworkAccessManager *manager);
// The managers taken and not given back: one per client with a request pending.
int lent();

} // namespace ManagerPool
