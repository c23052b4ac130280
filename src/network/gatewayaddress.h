#pragma once

#include <QString>

// The websocket gateway of a service address: "v" after the first host
// label, always port 443, "wss://" only for an https service.
QString webSocketUrl(const QString &serviceUrl);
