#pragma once

// The set-up of the tests against the fake service: one home and database
// for the whole test program, Config talking to the fake.

#include "fakeservice.h"
#include "logcapture.h"
#include "testhome.h"

#include <QSqlDatabase>

namespace ServiceTest {

// Once per test program: every logged line captured (and passed on to the
// log file with passOn), an empty home and database, the fake service
// started and Config talking to it.
inline bool start(QSqlDatabase &handle, FakeService &service, bool passOn = true)
{
    LogCapture::install(passOn);
    TestHome::freshConfig(handle);
    if (!service.start())
        return false;
    Config::instance()->setHost(service.url());
    return true;
}

// Before each case: nothing captured yet, and the fake forgetting what the
// cases before asked of it.
inline bool reset(FakeService &service)
{
    LogCapture::clear();
    return service.reset();
}

} // namespace ServiceTest
