/*
 * Implements the part of the popup bridge that needs no window of its own: component versions, the
 * queue of expiry warnings, the master password reset and calls into the main QML window. The
 * windows themselves come from the pure virtual methods, which the DesktopUtils object behind
 * instance() supplies. Methods that touch QML go through m_engine and do nothing visible until
 * attachEngine has set it and a root object is loaded. The expiry warnings form a chain:
 * showNextExpiringWarning opens one window, and expiringWarningClosed records the answer and asks
 * for the next.
 */
#include "ui/utils.h"

#include "core/config.h"
#include "core/logging.h"
#include "dao/certificatedao.h"
#include "ui/desktoputils.h"

#include <QDateTime>
#include <QDebug>
#include <QDomDocument>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickItem>

namespace {

enum class VersionQuery { Application, Csp, Pkcs };

// Gives the title and version of the last package whose text contains the marker, or an empty
// string when the file can't be opened or nothing matches. The text is tested after each child
// element: Title "Módulo CSP" first makes the answer "Módulo CSP ", then Version "1.2" replaces it
// with "Módulo CSP 1.2". Title must therefore come before Version in a package.
QString componentVersion(VersionQuery which)
{
    QFile file(homeDir() + QStringLiteral("/components.xml"));
    if (!file.open(QIODevice::ReadOnly)) {
        qInfo() << "Error while loading components.xml file; version will not be informed on the system tray";
        return QString();
    }
    QDomDocument document;
    document.setContent(&file);
    // The PKCS11 marker ends in a blank, which the blank appended to each Title satisfies even
    // when the title itself ends there.
    const QString marker = which == VersionQuery::Application ? QStringLiteral("Osmirandel")
                           : which == VersionQuery::Csp        ? QStringLiteral("Módulo CSP")
                                                               : QStringLiteral("Módulo PKCS11 ");
    QString answer;
    QString collected;
    for (QDomElement package = document.documentElement().firstChildElement(QStringLiteral("Package"));
         !package.isNull(); package = package.nextSiblingElement(QStringLiteral("Package"))) {
        for (QDomElement child = package.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            if (child.tagName() == QLatin1String("Title")) {
                collected = child.text() + QLatin1Char(' ');
            } else if (child.tagName() == QLatin1String("Version")) {
                collected += child.text();
                if (which == VersionQuery::Application)
                    qInfo() << collected;
            }
            if (collected.contains(marker))
                answer = collected;
        }
    }
    return answer;
}

// Searches by objectName at any depth, but only below the first root object. Callers must expect
// null, both before the engine is attached and when the name is not found.
QObject *findInMainWindow(QQmlApplicationEngine *engine, const QString &name)
{
    if (!engine || engine->rootObjects().isEmpty())
        return nullptr;
    return engine->rootObjects().first()->findChild<QObject *>(name);
}

} // namespace

Utils::Utils(QObject *parent) : QObject(parent) {}

Utils *Utils::instance()
{
    // Utils is abstract, so the shared object is a DesktopUtils. It is built on the first call and
    // lives until the process ends.
    static DesktopUtils bridge;
    return &bridge;
}

void Utils::setEngine(QQmlApplicationEngine *engine)
{
    instance()->attachEngine(engine);
}

QString Utils::getComponentsVersion()
{
    return componentVersion(VersionQuery::Application);
}

QString Utils::getCSPVersion()
{
    return componentVersion(VersionQuery::Csp);
}

QString Utils::getPkcsVersion()
{
    return componentVersion(VersionQuery::Pkcs);
}

void Utils::askNewPassword(QObject *receiver, const char *slot, QString message, bool biometryAvailable,
                           QString title)
{
    openPasswordPopup(receiver, slot, message, true, title, biometryAvailable);
}

void Utils::askPassword(QObject *receiver, const char *slot, QString message, QString title)
{
    openPasswordPopup(receiver, slot, message, false, title, false);
}

void Utils::hideMainWindow()
{
    if (m_engine && !m_engine->rootObjects().isEmpty())
        QMetaObject::invokeMethod(m_engine->rootObjects().first(), "hide");
}

void Utils::closingLoadingDialog()
{
    closeLoadingDialog();
}

void Utils::hidingMainWindow()
{
    hideMainWindow();
}

void Utils::deleteWrongPasswordDialog(QObject *dialog)
{
    // deleteLater leaves the deletion to the event loop, so a dialog may ask for it from one of
    // its own signal handlers.
    if (dialog)
        dialog->deleteLater();
}

void Utils::resetMasterPassword()
{
    Config::setValue(QStringLiteral("password_checker"), QString());
    // Keys kept under the old password are useless now: drop every listed
    // certificate, cloud certificates with their store copies.
    CertificadoModel certificates;
    certificates.loadAll();
    certificates.deleteAll();
    certificates.stopTimer();
}

// Shows the warning at the front of the queue and returns at once; an empty queue ends the chain
// silently.
void Utils::showNextExpiringWarning()
{
    if (m_expiringWarnings.count() == 0)
        return;
    const QVariantMap next = m_expiringWarnings.get(0);
    const QDateTime validity =
        QDateTime::fromString(next.value(QStringLiteral("validity")).toString(), QStringLiteral("dd/MM/yyyy hh:mm:ss"));
    // daysTo counts calendar days, not spans of 24 hours: from 23:00 today to 01:00 tomorrow is 1,
    // hence "em 1 dia.".
    const qint64 days = QDateTime::currentDateTime().daysTo(validity);
    const QString ending = days == 0   ? QStringLiteral("hoje.")
                           : days == 1 ? QStringLiteral("em 1 dia.")
                                       : QStringLiteral("em ") + QString::number(days) + QStringLiteral(" dias.");
    const QString message = QStringLiteral("O certificado ") + next.value(QStringLiteral("type")).toString()
                            + QStringLiteral(" de ") + next.value(QStringLiteral("name")).toString()
                            + QStringLiteral(" expirará ") + ending;
    qDebug() << message;
    // Off the queue before the window opens, so an answer always sees the next one.
    m_expiringWarnings.takeItem(0);
    showExpiringWarning(message, next.value(QStringLiteral("serial")).toString());
}

// A true warnExpiring turns further warnings off for this serial; false leaves them on. Either way
// the next queued warning follows.
void Utils::expiringWarningClosed(QString serial, bool warnExpiring)
{
    if (warnExpiring)
        qDebug() << "disableExpiringWarning:" << CertificateDAO::disableExpiringWarning(serial);
    showNextExpiringWarning();
}

void Utils::showChooseCertToImport(QObject *receiver, const char *slot)
{
    QObject *dialog = findInMainWindow(m_engine, QStringLiteral("chooseCertToImportPopup"));
    if (!dialog) {
        qWarning() << "chooseCertToImportPopup not found";
        return;
    }
    // The same dialog object serves each import, so the connections of the previous one are
    // dropped first; otherwise one click would also call the earlier receiver.
    dialog->disconnect();
    const bool connected = connect(dialog, SIGNAL(clicked(int, QString)), receiver, slot);
    qDebug() << "chooseCertToImportPopup connected:" << connected;
    QMetaObject::invokeMethod(dialog, "open");
}

void Utils::pushView(const QString &page)
{
    // A function declared in QML takes its arguments as QVariant, so the page must be wrapped to
    // match.
    if (QObject *stack = findInMainWindow(m_engine, QStringLiteral("StackView")))
        QMetaObject::invokeMethod(stack, "pushView", Q_ARG(QVariant, QVariant(page)));
}
