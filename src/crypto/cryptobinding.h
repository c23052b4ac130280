#pragma once

#include <QString>

// Registers the master password: writes its check value to the settings
// password_checker and salt. False when a setting could not be written.
bool registerMasterPassword(const QString &password);

// Points X509Manager's warnings at the popup bridge ("Ok"/"Cancelar", error
// flag set). Done at start-up by this file itself; calling it again is harmless.
void installCryptoPopups();
