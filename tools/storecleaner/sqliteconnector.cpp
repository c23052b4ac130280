#include "sqliteconnector.h"

#include "logger.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/File.h>

#include <stdexcept>

namespace {

constexpr const char *kDatabaseFile = "signer-zep.db";
constexpr size_t kLoginTimeout = 60;

// A file URI for SQLite, so the database opens read-only ("mode=ro"), which
// also keeps SQLite from creating a missing file.
std::string readOnlyUri(const std::string &path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7f) {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri + "?mode=ro";
}

} // namespace

std::string getSignerHome()
{
    // An empty value counts as unset, as in the application; read as a
    // folder it would name the file system's root.
    const std::string home = Poco::Environment::get("SIGNER_ZEP_HOME");
    if (home.empty())
        throw Poco::NotFoundException("SIGNER_ZEP_HOME");
    return home;
}

Poco::Data::Session SQLiteConnector::initSession()
{
    logger.trace("Entering SQLiteConnector::initSession()");
    Poco::Data::SQLite::Connector::registerConnector();
    const std::string path = getSignerHome() + "/" + kDatabaseFile;
    logger.debug(path);
    if (!Poco::File(path).exists())
        throw std::runtime_error("Database not found: " + path);
    try {
        return Poco::Data::Session("SQLite", readOnlyUri(path), kLoginTimeout);
    } catch (const Poco::Exception &e) {
        throw std::runtime_error(e.displayText());
    }
}
