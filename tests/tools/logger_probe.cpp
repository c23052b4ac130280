// Writes one message at each severity, so a test can read the logger's output.
#include "logger.h"

#include <string>

int main(int argc, char *argv[])
{
    const std::string text = argc > 1 ? argv[1] : "";
    logger.trace(text);
    logger.debug(text);
    logger.info(text);
    logger.warn(text);
    logger.error(text);
    return 0;
}
