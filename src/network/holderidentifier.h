#pragma once

#include <QString>

// Check digits of the holder identifiers. Only bare digits are accepted:
// formatted numbers (dots, slash, dash) and all-equal digits are refused.
bool isValidCpf(const QString &text);
bool isValidCnpj(const QString &text);
