#pragma once

#include <cstdint>
#include <string>

// Error codes of the store and registry stand-ins. They carry the numbers of
// the Windows codes they stand for, so callers written against the Windows
// interfaces (status results, GetLastError) keep their meaning.
namespace platform {

enum : uint32_t {
    ERROR_SUCCESS = 0,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_DATA = 13,
    ERROR_WRITE_FAULT = 29,
    ERROR_READ_FAULT = 30,
    ERROR_INVALID_PASSWORD = 86,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_DISK_FULL = 112,
    ERROR_ALREADY_EXISTS = 183,
    ERROR_MORE_DATA = 234,
    ERROR_NO_MORE_ITEMS = 259,
    ERROR_BADDB = 1009,
    ERROR_BADKEY = 1010,
    ERROR_CANTOPEN = 1011,
    ERROR_CANTREAD = 1012,
    ERROR_CANTWRITE = 1013,
    ERROR_KEY_DELETED = 1018,

    NTE_BAD_DATA = 0x80090005,
    NTE_BAD_KEY = 0x80090003,
    NTE_NO_KEY = 0x8009000D,
    NTE_BAD_KEYSET = 0x80090016,
    NTE_INVALID_PARAMETER = 0x80090027,
    NTE_NOT_SUPPORTED = 0x80090029,
    CRYPT_E_NOT_FOUND = 0x80092004,
    CRYPT_E_EXISTS = 0x80092005,
    CRYPT_E_NO_KEY_PROPERTY = 0x8009200B,
    CRYPT_E_BAD_ENCODE = 0x80092002,
    CRYPT_E_ASN1_EOD = 0x80093102,
    CRYPT_E_ASN1_BADTAG = 0x8009310B,
};

// The system's text for an error code (the FormatMessage stand-in), without
// a line end; an empty text for a code it does not know.
std::string systemErrorText(uint32_t code);

// The calling thread's last error, set by every certificate store call
// (the GetLastError stand-in). Registry calls return their status instead.
uint32_t lastError();
void setLastError(uint32_t code);

// The Windows-like code for an errno value of a failed file operation.
uint32_t errorFromErrno(int err);

} // namespace platform
