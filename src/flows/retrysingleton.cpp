/*
 * Creates the shared instance on the first instance() call.
 */
#include "flows/retrysingleton.h"

RetrySingleton *RetrySingleton::instance()
{
    static RetrySingleton retry;
    return &retry;
}
