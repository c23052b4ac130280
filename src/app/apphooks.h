#pragma once

// The desktop popup bridge becomes the one in force (Utils::instance).
void installPopupBridge();

class MessageReceiver;

// Fills the hooks through which the lower layers reach the higher ones: the
// certificates that the master-password reset deletes, the catalogue that
// the one-time-password page and the system report read, the model that
// ends a connected certificate, the unlock of the one-time-password page and
// the signature controller that a retry after granted credits reaches
// (through RetrySingleton). Safe to call again.
void installApplicationHooks();

// Import links of a second start reach the import flow (ImportFlow::instance).
void connectImportLinks(MessageReceiver *receiver);

// The certificates of the table that end within the coming days and whose
// warning is still on are told to the user, one window at a time.
void warnOfExpiringCertificates(int days = 30);
