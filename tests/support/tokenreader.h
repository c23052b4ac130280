#pragma once

#include "smartcard/p11core.h"
#include "smartcard/smartcard.h"
#include "smartcard/smartcardreader.h"

#include <QString>

// SoftHSM2 also shows a slot with a free, uninitialised token: a fixture's
// token is the one with its label. Null when none or more than one has it.
inline SmartCardReader *tokenReader(const P11Core &core, const QString &label)
{
    SmartCardReader *found = nullptr;
    for (SmartCardReader *reader : core.smartCardReaders()) {
        if (reader->smartCard() && reader->smartCard()->label() == label) {
            if (found)
                return nullptr;
            found = reader;
        }
    }
    return found;
}
