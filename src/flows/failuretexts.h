#pragma once

#include "records/servicerecords.h"

#include <QString>

// What the failure popup of a flow says about a service status: a lead and
// a message, taken from the table of the flow that failed.
struct FailureText
{
    QString lead;
    QString message;
    // False for a code the table does not name: those are logged in full.
    bool listed = true;

    QString text() const { return lead + message; }
};

namespace FailureTexts {

// The two-phase flows (software, store and token keys).
FailureText deviceFlow(const Status &status);
// The cloud flow.
FailureText cloudFlow(const Status &status);
// The local signing endpoint's own requests (credits, client token, registration).
FailureText signingEndpoint(const Status &status);
// The import's requests (cloud import, one-time password).
FailureText importFlow(const Status &status);

// The provider's name: the last piece of the detail split at " - PSC: ",
// the whole detail when it has no such piece.
QString providerOf(const QString &detail);

// The log lines of an unlisted status: the message, then "[SIGNER ERROR] "
// with first (as it stands, so a number reads as one), where it happened
// and the status.
void logUnlisted(const FailureText &text, const QString &first, const QString &where, const Status &status);
// The same lines with the status code written once: "[SIGNER ERROR] ", the
// code, where it happened, the status's name and detail.
void logUnlistedStatus(const FailureText &text, const QString &where, const Status &status);

} // namespace FailureTexts
