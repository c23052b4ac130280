#include "platformerror.h"

#include <cerrno>

namespace platform {
namespace {
// Thread-local, so a failure in one thread cannot overwrite the code another thread is about to
// read.
thread_local uint32_t t_lastError = ERROR_SUCCESS;
}

std::string systemErrorText(uint32_t code)
{
    switch (code) {
    case ERROR_SUCCESS:
        return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND:
        return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND:
        return "The system cannot find the path specified.";
    case ERROR_ACCESS_DENIED:
        return "Access is denied.";
    case ERROR_INVALID_HANDLE:
        return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY:
        return "Not enough memory resources are available to process this command.";
    case ERROR_INVALID_DATA:
        return "The data is invalid.";
    case ERROR_WRITE_FAULT:
        return "The system cannot write to the specified device.";
    case ERROR_READ_FAULT:
        return "The system cannot read from the specified device.";
    case ERROR_INVALID_PASSWORD:
        return "The specified network password is not correct.";
    case ERROR_INVALID_PARAMETER:
        return "The parameter is incorrect.";
    case ERROR_DISK_FULL:
        return "There is not enough space on the disk.";
    case ERROR_ALREADY_EXISTS:
        return "Cannot create a file when that file already exists.";
    case ERROR_MORE_DATA:
        return "More data is available.";
    case ERROR_NO_MORE_ITEMS:
        return "No more data is available.";
    case ERROR_BADDB:
        return "The configuration registry database is corrupt.";
    case ERROR_BADKEY:
        return "The configuration registry key is invalid.";
    case ERROR_CANTOPEN:
        return "The configuration registry key could not be opened.";
    case ERROR_CANTREAD:
        return "The configuration registry key could not be read.";
    case ERROR_CANTWRITE:
        return "The configuration registry key could not be written.";
    case ERROR_KEY_DELETED:
        return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case NTE_BAD_DATA:
        return "Bad Data.";
    case NTE_BAD_KEY:
        return "Bad Key.";
    case NTE_NO_KEY:
        return "Key does not exist.";
    case NTE_BAD_KEYSET:
        return "Keyset does not exist";
    case NTE_INVALID_PARAMETER:
        return "The parameter is incorrect.";
    case NTE_NOT_SUPPORTED:
        return "The requested operation is not supported.";
    case CRYPT_E_NOT_FOUND:
        return "Cannot find object or property.";
    case CRYPT_E_EXISTS:
        return "The object or property already exists.";
    case CRYPT_E_NO_KEY_PROPERTY:
        return "Cannot find the certificate and private key for decryption.";
    case CRYPT_E_BAD_ENCODE:
        return "An error occurred during encode or decode operation.";
    case CRYPT_E_ASN1_EOD:
        return "ASN1 unexpected end of data.";
    case CRYPT_E_ASN1_BADTAG:
        return "ASN1 bad tag value met.";
    default:
        return {};
    }
}

// Reading does not reset the code; it stays until this thread's next setLastError.
uint32_t lastError()
{
    return t_lastError;
}

void setLastError(uint32_t code)
{
    t_lastError = code;
}

uint32_t errorFromErrno(int err)
{
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EEXIST:
    case ENOTEMPTY:
        return ERROR_ALREADY_EXISTS;
    case EIO:
        return ERROR_WRITE_FAULT;
    default:
        return ERROR_WRITE_FAULT;
    }
}

} // namespace platform
