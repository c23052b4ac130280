#pragma once

#include <QString>
#include <functional>

// What the application reports of itself and of the machine, in the log at
// start and to the settings page.
namespace SystemReport {

QString osmirandelVersion();
QString cspVersion();
QString systemEdition();
QString kernelVersion();
QString cpuArchitecture();
// The drivers of the token certificates present now and the ATRs of the
// cards in the readers, comma-separated. Both are found by layers above
// this one, through the sources main installs; without one, empty.
QString cardDrivers();
QString tokenCardAtrs();

using Source = std::function<QString()>;
void setCardDriverSource(Source source);
void setTokenCardAtrSource(Source source);
// Where systemEdition reads the edition; without one (the application),
// from the operating system. Tests give another system's edition text to
// reach what the application does there.
void setEditionSource(Source source);

// The system-information block of the log.
void log();

} // namespace SystemReport
