/*
 * Reads the certificate rows of type HSM from the read-only SQLite session into a vector,
 * rethrowing a Poco failure of the query as std::runtime_error.
 */
#include "certificatedao.h"

#include "logger.h"
#include "sqliteconnector.h"

#include <Poco/Data/Statement.h>

#include <stdexcept>

using namespace Poco::Data::Keywords;

std::vector<Certificate> CertificateDAO::getLocalCertificates()
{
    logger.trace("Entering CertificateDAO::getLocalCertificates()");
    Poco::Data::Session session = SQLiteConnector::initSession();
    std::vector<Certificate> certificates;
    try {
        Certificate row;
        Poco::Data::Statement select(session);
        // The range limits each execute to one row, which overwrites the same bound variable, so
        // the loop copies it before fetching the next.
        select << "SELECT id, certificate, identifier, common_name, psc, serial FROM certificate WHERE type='HSM'",
            into(row.id), into(row.certificate), into(row.identifier), into(row.common_name), into(row.psc),
            into(row.serial), range(0, 1);
        while (!select.done()) {
            // An empty result executes once with 0 rows and adds nothing.
            if (select.execute() > 0)
                certificates.push_back(row);
        }
    } catch (const Poco::Exception &e) {
        throw std::runtime_error(e.displayText());
    }
    return certificates;
}
