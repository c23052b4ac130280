#pragma once

// The signing driver's cryptographic service provider and where it is registered.
constexpr const char *cspProviderName = "Osmirandel AP Provider";
constexpr const char *cspProviderKeyPath = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider";
