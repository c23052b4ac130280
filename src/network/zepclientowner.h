#pragma once

#include <QString>

class ZepClient;

// The one owner of a service client, and the one way a client goes: later
// (deleteLater), never inside one of its own signals, which its owner may
// be handling at that moment.
//
// Released as it is by default, a client's work is given up: its signals
// reach nobody any more, its popups close unanswered and its pending
// requests are hung up on. A client left to finish instead lives on alone
// while it may still call back (a request pending, a popup of its own
// waiting for the user) and goes once nothing can.
class ZepClientOwner
{
public:
    ZepClientOwner() = default;
    ~ZepClientOwner();
    ZepClientOwner(const ZepClientOwner &) = delete;
    ZepClientOwner &operator=(const ZepClientOwner &) = delete;

    // A new client for host (empty: the configured one), without a parent;
    // the one held before is released.
    ZepClient *make(const QString &host = QString());
    // Releases the client held, if any.
    void release();
    // The client held, once released, finishes what it started first.
    void letFinish() { m_letFinish = true; }

    ZepClient *get() const { return m_client; }
    ZepClient *operator->() const { return m_client; }
    explicit operator bool() const { return m_client != nullptr; }

private:
    ZepClient *m_client = nullptr;
    bool m_letFinish = false;
};
