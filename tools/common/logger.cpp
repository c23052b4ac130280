/*
 * Sends the programs' messages to standard error through Boost.Log, each method pairing a severity
 * with its text prefix in write().
 */
#include "logger.h"

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/trivial.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>
#include <boost/log/utility/setup/console.hpp>

#include <iostream>

namespace logging = boost::log;
using logging::trivial::severity_level;

// Built during static initialisation, so static objects of other source files must not log from
// their constructors: the order between files is not fixed.
Logger logger;

namespace {

void write(severity_level level, const char *prefix, const std::string &message)
{
    BOOST_LOG_SEV(logging::trivial::logger::get(), level) << prefix << message;
}

} // namespace

Logger::Logger()
{
    logging::add_common_attributes();
    // The sink and the filter belong to the process-wide core; a second Logger would add another
    // sink and print each line twice.
    logging::add_console_log(std::clog);
    logging::core::get()->set_filter(logging::trivial::severity >= logging::trivial::info);
    m_threshold = logging::trivial::info;
}

void Logger::trace(std::string message)
{
    write(logging::trivial::trace, "TRACE: ", message);
}

void Logger::debug(std::string message)
{
    write(logging::trivial::debug, "DEBUG: ", message);
}

void Logger::info(std::string message)
{
    write(logging::trivial::info, "INFO: ", message);
}

void Logger::warn(std::string message)
{
    write(logging::trivial::warning, "WARN: ", message);
}

void Logger::error(std::string message)
{
    write(logging::trivial::error, "ERROR: ", message);
}
