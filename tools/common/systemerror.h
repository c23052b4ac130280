#pragma once

#include <cstdint>
#include <string>

// The system's text for an error code of the store and registry (a status
// or the last error), ending in a line feed; empty for an unknown code.
std::string systemErrorMessage(uint32_t code);
