/*
 * Gathers facts about the application and the machine, each through its own getter, and writes
 * them to the log as one block. Some getters draw on a replaceable function kept in a static
 * variable here, so its setter must run before the getter or log() call that should use it.
 */
#include "core/systemreport.h"

#include "core/logging.h"
#include "core/utils.h"

#include "systeminfo.h"

#include <QDebug>
#include <QSysInfo>

namespace {

// Built on first use, so a setter works even while other static objects are still being
// initialised. Returning a reference lets one function serve both reading and assignment.
SystemReport::Source &cardDriverSource()
{
    static SystemReport::Source source;
    return source;
}

SystemReport::Source &tokenCardAtrSource()
{
    static SystemReport::Source source;
    return source;
}

SystemReport::Source &editionSource()
{
    static SystemReport::Source source;
    return source;
}

} // namespace

namespace SystemReport {

QString osmirandelVersion()
{
    return QStringLiteral("Osmirandel ") + QStringLiteral(OSM_VERSION);
}

QString cspVersion()
{
    // The component list is read only when the component is installed; otherwise the answer is a
    // null text.
    return isCspComponentInstalled() ? Utils::instance()->getCSPVersion() : QString();
}

QString systemEdition()
{
    if (editionSource())
        return editionSource()();
    try {
        // A failed query becomes a text, so that log() can still write the rest of its block.
        return platform::systemEdition();
    } catch (...) {
        return QStringLiteral("Erro ao obter a versão do Windows");
    }
}

QString kernelVersion()
{
    return QSysInfo::kernelVersion();
}

QString cpuArchitecture()
{
    return QSysInfo::currentCpuArchitecture();
}

QString cardDrivers()
{
    qInfo() << "Iniciando descoberta de certificados A3";
    return cardDriverSource() ? cardDriverSource()() : QString();
}

QString tokenCardAtrs()
{
    qInfo() << "Iniciando descoberta de ATRs";
    return tokenCardAtrSource() ? tokenCardAtrSource()() : QString();
}

void setCardDriverSource(Source source)
{
    // Passing an empty function removes the source, and cardDrivers() then returns a null text.
    cardDriverSource() = std::move(source);
}

void setTokenCardAtrSource(Source source)
{
    tokenCardAtrSource() = std::move(source);
}

void setEditionSource(Source source)
{
    editionSource() = std::move(source);
}

void log()
{
    qInfo() << "--------- Informações do sistema ---------";
    qInfo() << "Osmirandel Version: " << osmirandelVersion();
    qInfo() << "PKCS Version: " << QString();
    qInfo() << "CSP Version: " << cspVersion();
    qInfo() << "System Edition: " << systemEdition();
    qInfo() << "Kernel Version: " << kernelVersion();
    qInfo() << "CPU Architecture: " << cpuArchitecture();
    qInfo() << "Product Version: " << QSysInfo::productVersion();
    // The discovery writes a log line of its own, which therefore comes before the line with its
    // result.
    const QString drivers = cardDrivers();
    qInfo() << "Card Drivers: " << drivers;
    const QString atrs = tokenCardAtrs();
    qInfo() << "Token Card ATRs: " << atrs;
    qInfo() << "-----------------------------------------";
}

} // namespace SystemReport
