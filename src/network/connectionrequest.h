#pragma once

#include "network/signaturescope.h"

#include <QString>

// The OAuth-style request a web page's zep:// link carries; one per session.
struct ConnectionRequest
{
    QString serviceUrl;
    QString code;
    QString responseType;
    QString clientId;
    QString codeChallenge;
    QString codeChallengeMethod;
    QString redirectUri;
    SignatureScope scope = single_signature;
    QString state;
    qint32 lifetime = 300;
    QString loginHint;
    QString company;
    QString codeToken;

    // Shortest and longest lifetime a connection gets, in seconds: a page
    // cannot keep a connection (and the key it unlocked) for longer than a day.
    static constexpr qint32 minimumLifetime = 300;
    static constexpr qint32 maximumLifetime = 24 * 60 * 60;

    // Who asks for the connection, as the windows of the connection tell the
    // user: first the gateway's address when its scheme, host or port is not
    // the configured service's gateway's, then the link's company and the
    // host of the page's redirect address. Hosts are in ACE form and keep
    // their end when cut; every text is cut at 40 characters.
    QString requesterText() const;

    // Reads the link's query items, each decoded on its own, so that a value
    // holding encoded '&' or '=' (a redirect URI with a query) stays whole.
    // code fills both code and codeToken.
    static ConnectionRequest fromLink(const QString &link, const QString &code);
};
