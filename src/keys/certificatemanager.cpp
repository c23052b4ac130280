/*
 * Stores the certificate record and prompt title for the concrete managers.
 */
#include "keys/certificatemanager.h"

CertificateManager::CertificateManager(const CertificateDAO &certificate, const QString &title, QObject *parent)
    : QObject(parent), m_certificate(certificate), m_title(title)
{
}
