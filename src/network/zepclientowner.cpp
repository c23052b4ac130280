/*
 * Releases the held client before another is made or the owner ends.
 */
#include "network/zepclientowner.h"

#include "network/zepclient.h"

ZepClientOwner::~ZepClientOwner()
{
    release();
}

ZepClient *ZepClientOwner::make(const QString &host)
{
    release();
    m_client = new ZepClient(host);
    return m_client;
}

void ZepClientOwner::release()
{
    ZepClient *client = m_client;
    const bool letFinish = m_letFinish;
    // Both members are reset first, so a re-entrant release() finds nothing to release again.
    m_client = nullptr;
    m_letFinish = false;
    if (!client)
        return;
    if (letFinish)
        client->goWhenSettled();
    else
        client->giveUp();
}
