#pragma once

#include <Poco/Data/Session.h>

#include <string>

// The home directory: $SIGNER_ZEP_HOME; throws Poco::NotFoundException ("Not found") when unset or empty.
std::string getSignerHome();

class SQLiteConnector
{
public:
    // An open, read-only session on the desktop application's database.
    // A missing file is reported (std::runtime_error), never created.
    static Poco::Data::Session initSession();
};
