#include "systemerror.h"

#include "platformerror.h"

// Ends a non-empty system text with a line break.
std::string systemErrorMessage(uint32_t code)
{
    const std::string text = platform::systemErrorText(code);
    return text.empty() ? text : text + "\n";
}
