#pragma once

#include <string>

// The console programs' log: one line per message on standard error, led by
// its severity ("INFO: ", ...); trace and debug lines are dropped.
class Logger
{
public:
    Logger();

    void trace(std::string message);
    void debug(std::string message);
    void info(std::string message);
    void warn(std::string message);
    void error(std::string message);

private:
    int m_threshold;
};

// The program's one logger, made before main runs.
extern Logger logger;
