/*
 * Implements the popup bridge for runs without windows, plus services that need none: component
 * versions, the master password check and reset, and calling slots by their text name.
 * Utils::instance() answers the pointer kept by installed(), or a static LoggingUtils while that
 * is null; install() sets the pointer and routes X509Manager's warnings into showWarning.
 * Forwarding slots such as askPassword end in virtual calls, so an installed subclass receives
 * them in its own override. The window operations here log through notShown or do nothing, and
 * drop the receiver and slots they are given.
 */
#include "core/utils.h"

#include "core/config.h"
#include "core/logging.h"
#include "crypto/masterpassword.h"
#include "crypto/x509manager.h"

#include <QDebug>
#include <QDomDocument>
#include <QFile>
#include <QMetaMethod>

namespace {

enum class VersionQuery { Application, Csp, Pkcs };

// Walks the Package elements and builds "title version" texts, keeping the last one that contains
// the marker. With Title "Osmirandel" and Version "1.2", answer is first "Osmirandel " and then
// "Osmirandel 1.2". A Title restarts the collected text, so it has to come before its Version. A
// missing file or no match gives a null text.
QString componentVersion(VersionQuery which)
{
    QFile file(homeDir() + QStringLiteral("/components.xml"));
    if (!file.open(QIODevice::ReadOnly)) {
        qInfo() << "Error while loading components.xml file; version will not be informed on the system tray";
        return QString();
    }
    QDomDocument document;
    document.setContent(&file);
    // The trailing space of the PKCS11 marker is matched by the space the loop appends to each
    // title, so a title ending in "PKCS11" is still found.
    const QString marker = which == VersionQuery::Application ? QStringLiteral("Osmirandel")
                           : which == VersionQuery::Csp       ? QStringLiteral("Módulo CSP")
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

// The bridge without a user interface: it only logs.
class LoggingUtils : public Utils
{
};

// Returns a reference, so install() assigns through it and instance() reads through it. As a
// function-local static it is ready even for code that runs during static initialisation.
Utils *&installed()
{
    static Utils *implementation = nullptr;
    return implementation;
}

std::function<void()> &certificateEraser()
{
    static std::function<void()> eraser;
    return eraser;
}

} // namespace

// Looks the slot up by signature at run time. The first character is the code SLOT() puts in
// front, so "1accept(const QString &)" is looked up as "accept(QString)"; normalising makes
// spacing and const references irrelevant. An unknown slot is logged and skipped, and a null
// receiver or empty slot text does nothing.
void invokeSlotText(QObject *receiver, const char *slotText, const QString &text)
{
    if (!receiver || !slotText || !*slotText)
        return;
    const QByteArray signature = QMetaObject::normalizedSignature(slotText + 1);
    const int index = receiver->metaObject()->indexOfMethod(signature.constData());
    if (index < 0) {
        qWarning() << "No such slot" << signature << "on" << receiver->metaObject()->className();
        return;
    }
    // The parameter count picks the call: none, the text alone, or the text plus false. Direct
    // connections run the slot in the calling thread, before this function returns.
    const QMetaMethod method = receiver->metaObject()->method(index);
    if (method.parameterCount() == 0)
        method.invoke(receiver, Qt::DirectConnection);
    else if (method.parameterCount() == 1)
        method.invoke(receiver, Qt::DirectConnection, Q_ARG(QString, text));
    else
        method.invoke(receiver, Qt::DirectConnection, Q_ARG(QString, text), Q_ARG(bool, false));
}

Utils::Utils(QObject *parent) : QObject(parent) {}

Utils *Utils::instance()
{
    if (Utils *implementation = installed())
        return implementation;
    static LoggingUtils standIn;
    return &standIn;
}

void Utils::install(Utils *implementation)
{
    installed() = implementation;
    // Certificate warnings reach the user through whichever bridge is in force.
    X509Manager::setWarningHandler([](const QString &message, const QString &title) {
        // instance() is asked anew for each warning instead of being captured, so replacing the
        // bridge later leaves no old pointer in the handler. No receiver or slots are passed:
        // nobody waits for the answer.
        Utils::instance()->showWarning(message, true, title, nullptr, nullptr, nullptr, true, QStringLiteral("Ok"),
                                       QStringLiteral("Cancelar"));
    });
}

void Utils::setEngine(QQmlApplicationEngine *engine)
{
    instance()->attachEngine(engine);
}

void Utils::setCertificateEraser(std::function<void()> eraser)
{
    certificateEraser() = std::move(eraser);
}

void Utils::attachEngine(QQmlApplicationEngine *)
{
    notShown("attachEngine");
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

bool Utils::checkMasterPassword(const QString &password)
{
    return verifyMasterPassword(password, Config::value(QStringLiteral("password_checker")).toString(),
                                Config::value(QStringLiteral("salt")).toString());
}

// The text goes into the log as given, so pass only what may be read there.
void Utils::notShown(const char *operation, const QString &text) const
{
    qInfo() << "Popup not shown (no user interface):" << operation << text;
}

// Differs from askPassword in the flags it hands on: confirm is true and biometry is the caller's
// choice, while askPassword fixes both to false and adds the requester.
void Utils::askNewPassword(QObject *receiver, const char *slot, QString message, bool biometryAvailable, QString title)
{
    openPasswordPopup(receiver, slot, message, true, title, biometryAvailable);
}

void Utils::askPassword(QObject *receiver, const char *slot, QString message, QString title, QString requester)
{
    openPasswordPopup(receiver, slot, message, false, title, false, requester);
}

// Empties the check value first and leaves the salt setting alone; registerMasterPassword writes
// both again. The eraser is tested before the call because an empty std::function throws when
// invoked.
void Utils::resetMasterPassword()
{
    Config::setValue(QStringLiteral("password_checker"), QString());
    // Keys kept under the old password are useless now: every listed
    // certificate goes, cloud certificates with their store copies.
    if (certificateEraser())
        certificateEraser()();
}

void Utils::closingLoadingDialog()
{
    closeLoadingDialog();
}

void Utils::hidingMainWindow()
{
    hideMainWindow();
}

// deleteLater waits for the event loop, so a dialog can be passed here from one of its own
// handlers.
void Utils::deleteWrongPasswordDialog(QObject *dialog)
{
    if (dialog)
        dialog->deleteLater();
}

// The stand-in's window operations.

void Utils::openPasswordPopup(QObject *, const char *, QString message, bool, QString, bool, QString)
{
    notShown("openPasswordPopup", message);
}

void Utils::showWarning(QString message, bool, QString, QObject *, const char *, const char *, bool, QString, QString)
{
    notShown("showWarning", message);
}

void Utils::showWrongPassword(QString message, bool, QString, QObject *, const char *, const char *, const char *)
{
    notShown("showWrongPassword", message);
}

void Utils::showChooseCertAuth(QVector<QString>, QObject *, QString requester)
{
    notShown("showChooseCertAuth", requester);
}

void Utils::showLoading(QString, QString text)
{
    notShown("showLoading", text);
}

// Silent, like the other empty bodies below: without a dialog there is nothing to update or close.
void Utils::setLoadingText(QString) {}

void Utils::closeLoadingDialog() {}

void Utils::hideMainWindow()
{
    notShown("hideMainWindow");
}

void Utils::showChooseCertType(QObject *)
{
    notShown("showChooseCertType");
}

void Utils::showChooseHSM(QObject *)
{
    notShown("showChooseHSM");
}

void Utils::showChooseCert(QObject *, const char *, QString title, QObject *)
{
    notShown("showChooseCert", title);
}

// The content is dropped and only the document name is logged; writeFile, likewise, writes nothing
// here.
void Utils::saveFile(QByteArray, QString originalDocumentName, QString)
{
    notShown("saveFile", originalDocumentName);
}

void Utils::savePDF(QByteArray, QString originalDocumentName, QString)
{
    notShown("savePDF", originalDocumentName);
}

void Utils::webViewAuthorize(QString, QObject *, const char *, const char *, bool)
{
    // The address may carry codes of the authorisation: it is not logged.
    notShown("webViewAuthorize");
}

void Utils::closingWebView() {}

void Utils::doneWebView() {}

void Utils::writeFile(QUrl, QString) {}

void Utils::writePDF(QUrl, QString) {}

void Utils::deleteWarningDialog() {}

void Utils::deletePasswordDialog() {}

void Utils::closePopupsOf(QObject *) {}

void Utils::deleteCertificadosDialog() {}

void Utils::deleteExpiringWarningDialog() {}

void Utils::showExpiringWarning(QString message, QString)
{
    notShown("showExpiringWarning", message);
}

void Utils::showNextExpiringWarning() {}

void Utils::expiringWarningClosed(QString, bool) {}

void Utils::showChooseCertToImport(QObject *, const char *)
{
    notShown("showChooseCertToImport");
}

void Utils::pushView(const QString &page)
{
    notShown("pushView", page);
}
