#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The bytes a Base64 text encodes; blanks and line ends are skipped, and
// decoding stops at the first bad character keeping the complete groups before it.
std::vector<unsigned char> base64Decode(const std::string &text);

// Removes the certificate with exactly this DER from the user's "MY" store;
// reports its own errors and answers whether one was removed.
bool removeCertificateFromWindowsStore(const std::vector<unsigned char> &der);

// Deletes the provider's registration in one registry view; throws
// std::runtime_error with the system text of a failing status.
void deleteProviderKey(uint32_t view);

// systemErrorMessage of the last store error.
std::string lastErrorMessage();
