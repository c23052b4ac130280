#pragma once

#include <QString>

// Registers the master password: writes its check value to the settings
// password_checker and salt. False when a setting could not be written.
// (Utils::checkMasterPassword checks a password against them.)
bool registerMasterPassword(const QString &password);
