/*
 * Turns each request for a popup into a record in one list, and each answer of the test into a
 * direct call on the receiver held in that record. Show methods append through record(); answers
 * look for the newest open record of a kind, mark it closed and then call the receiver, either
 * through the slot name stored with the popup or through a fixed method name. Closed records stay
 * in the list as history until clear() or, for warnings, takeWarnings(). Receivers are held in
 * QPointers, so an object that dies before its answer reads as null. Pointers and references into
 * the list hold only until the list next changes.
 */
#include "recordingutils.h"

#include <QMetaMethod>

RecordingUtils::RecordingUtils()
{
    Utils::install(this);
}

RecordingUtils::~RecordingUtils()
{
    // Uninstalls only itself: if another bridge was installed in the meantime, that one stays.
    if (Utils::instance() == this)
        Utils::install(nullptr);
}

RecordingUtils &popups()
{
    static RecordingUtils bridge;
    return bridge;
}

// Returns copies, so a test may keep them across later popups, but changing them does not touch
// the record.
QList<RecordingUtils::Popup> RecordingUtils::open(const QString &kind) const
{
    QList<Popup> shown;
    for (const Popup &popup : m_popups) {
        if (popup.open && (kind.isEmpty() || popup.kind == kind))
            shown << popup;
    }
    return shown;
}

RecordingUtils::Popup RecordingUtils::newestOpen(const QString &kind) const
{
    const QList<Popup> shown = open(kind);
    // Test the kind, not the open flag, to see whether anything was found: a default Popup has
    // open set to true.
    return shown.isEmpty() ? Popup{} : shown.last();
}

// Takes closed warnings as well as open ones, so an answered warning still shows up here once.
// Taken warnings can no longer be confirmed or rejected.
QList<RecordingUtils::Popup> RecordingUtils::takeWarnings()
{
    QList<Popup> warnings;
    for (auto it = m_popups.begin(); it != m_popups.end();) {
        if (it->kind == QLatin1String("warning")) {
            warnings << *it;
            it = m_popups.erase(it);
        } else {
            ++it;
        }
    }
    return warnings;
}

// Unlike open(), an empty kind is no wildcard here; the kind must match exactly. The pointer goes
// into m_popups and must not be used after a call that may add a record.
RecordingUtils::Popup *RecordingUtils::newest(const QString &kind)
{
    for (int i = m_popups.size() - 1; i >= 0; --i) {
        if (m_popups[i].open && m_popups[i].kind == kind)
            return &m_popups[i];
    }
    return nullptr;
}

// The member pointer picks which of the stored slot names is called, so that confirm, reject, try
// again and plain answers share this one path.
bool RecordingUtils::answerSlot(const QString &kind, QByteArray Popup::*slot, const QString &text)
{
    Popup *popup = newest(kind);
    if (!popup)
        return false;
    // Closed before the slot runs: if the slot asks for another popup of the same kind, the new
    // one is then the newest open record and this one is not answered twice.
    popup->open = false;
    // The answer may open the next popup, which may move the record.
    const QPointer<QObject> receiver = popup->receiver;
    const QByteArray named = (*popup).*slot;
    invokeSlotText(receiver, named.constData(), text);
    // True says that an open popup was found; the outcome of the slot call is not reported.
    return true;
}

bool RecordingUtils::typePassword(const QString &text)
{
    return answerSlot(QStringLiteral("password"), &Popup::slot, text);
}

bool RecordingUtils::cancelPassword()
{
    Popup *popup = newest(QStringLiteral("password"));
    if (!popup)
        return false;
    popup->open = false;
    const QPointer<QObject> receiver = popup->receiver;
    const QByteArray slot = popup->slot;
    // indexOfMethod() wants the normalized signature and gives -1 when there is none; 0 is a valid
    // index, hence the comparison with 0.
    if (receiver && receiver->metaObject()->indexOfMethod("closeConnection()") >= 0)
        QMetaObject::invokeMethod(receiver, "closeConnection", Qt::DirectConnection);
    else
        invokeSlotText(receiver, slot.constData(), QStringLiteral("rejectedButton"));
    return true;
}

// The kind selects whose record is answered, so this also serves "wrongPassword" and others with a
// confirm slot. The slot gets an empty text; webDone() is the variant that passes an address.
bool RecordingUtils::confirm(const QString &kind)
{
    return answerSlot(kind, &Popup::confirmSlot, QString());
}

bool RecordingUtils::reject(const QString &kind)
{
    return answerSlot(kind, &Popup::rejectSlot, QString());
}

bool RecordingUtils::tryAgain()
{
    return answerSlot(QStringLiteral("wrongPassword"), &Popup::tryAgainSlot, QString());
}

// False when no such popup is open, when its receiver is gone, or when the receiver has no
// invokable selectCert(int). In the last case the popup is already closed. The direct connection
// makes the receiver act before this returns.
bool RecordingUtils::chooseCertAuth(int index)
{
    const QPointer<QObject> receiver = answer(QStringLiteral("chooseCertAuth"));
    return receiver && QMetaObject::invokeMethod(receiver, "selectCert", Qt::DirectConnection, Q_ARG(int, index));
}

bool RecordingUtils::cancelCertAuth()
{
    const QPointer<QObject> receiver = answer(QStringLiteral("chooseCertAuth"));
    return receiver && QMetaObject::invokeMethod(receiver, "cancelSelection", Qt::DirectConnection);
}

bool RecordingUtils::chooseCert(const QString &serial)
{
    return answerSlot(QStringLiteral("chooseCert"), &Popup::slot, serial);
}

void RecordingUtils::openPasswordPopup(QObject *receiver, const char *slot, QString message, bool confirm,
                                       QString title, bool, QString requester)
{
    // The reference stays good while the fields are filled in, since nothing is added to the list
    // in between. The unnamed flag of the signature is not recorded.
    Popup &popup = record(QStringLiteral("password"), receiver, slot);
    popup.message = message;
    popup.requester = requester;
    popup.title = title;
    popup.confirm = confirm;
}

void RecordingUtils::showWarning(QString message, bool error, QString title, QObject *receiver, const char *confirmSlot,
                                 const char *rejectSlot, bool, QString, QString)
{
    Popup &popup = record(QStringLiteral("warning"), receiver);
    popup.message = message;
    popup.title = title;
    popup.error = error;
    // text() copies the name and turns a null pointer into an empty one, so the record does not
    // depend on the caller's string.
    popup.confirmSlot = text(confirmSlot);
    popup.rejectSlot = text(rejectSlot);
}

void RecordingUtils::showWrongPassword(QString message, bool error, QString title, QObject *receiver,
                                       const char *confirmSlot, const char *rejectSlot, const char *tryAgainSlot)
{
    Popup &popup = record(QStringLiteral("wrongPassword"), receiver);
    popup.message = message;
    popup.title = title;
    popup.error = error;
    popup.confirmSlot = text(confirmSlot);
    popup.rejectSlot = text(rejectSlot);
    popup.tryAgainSlot = text(tryAgainSlot);
}

void RecordingUtils::showChooseCertAuth(QVector<QString> namesCerts, QObject *receiverObj, QString requester)
{
    Popup &popup = record(QStringLiteral("chooseCertAuth"), receiverObj);
    // The requester goes into both fields, so tests can read it from message or from requester.
    popup.message = requester;
    popup.requester = requester;
    popup.names = namesCerts;
}

void RecordingUtils::showLoading(QString title, QString text)
{
    Popup &popup = record(QStringLiteral("loading"));
    popup.title = title;
    popup.message = text;
}

void RecordingUtils::setLoadingText(QString text)
{
    // Changes the newest open loading popup in place; without one the text is dropped and no
    // record is made.
    if (Popup *popup = newest(QStringLiteral("loading")))
        popup->message = text;
}

void RecordingUtils::closeLoadingDialog()
{
    // Closes one record per call: after two showLoading() calls the older one is still open until
    // a second close.
    if (Popup *popup = newest(QStringLiteral("loading")))
        popup->open = false;
}

void RecordingUtils::closePopupsOf(QObject *receiver)
{
    for (Popup &popup : m_popups) {
        // The null check matters: popups without a receiver, such as "loading" or "saveFile", hold
        // a null pointer and would otherwise all match a null argument.
        if (receiver && popup.receiver == receiver)
            popup.open = false;
    }
}

void RecordingUtils::showChooseCert(QObject *receiver, const char *slot, QString title, QObject *)
{
    record(QStringLiteral("chooseCert"), receiver, slot).title = title;
}

void RecordingUtils::webViewAuthorize(QString url, QObject *receiver, const char *doneSlot, const char *closingSlot,
                                      bool)
{
    Popup &popup = record(QStringLiteral("web"), receiver);
    popup.message = url;
    // The done slot takes the confirm place and the closing slot the reject place, which is where
    // webDone() and closeWeb() look for them.
    popup.confirmSlot = text(doneSlot);
    popup.rejectSlot = text(closingSlot);
}

void RecordingUtils::saveFile(QByteArray content, QString originalDocumentName, QString alias)
{
    // Nothing is written to disk: the bytes stay in content, with the document's name in message
    // and the alias in title. There is no receiver to answer.
    Popup &popup = record(QStringLiteral("saveFile"));
    popup.content = content;
    popup.message = originalDocumentName;
    popup.title = alias;
}

void RecordingUtils::savePDF(QByteArray content, QString originalDocumentName, QString alias)
{
    Popup &popup = record(QStringLiteral("savePDF"));
    popup.content = content;
    popup.message = originalDocumentName;
    popup.title = alias;
}

// For popups answered by a fixed method name instead of a stored slot. If the receiver is gone the
// result is null and the popup is left open, unlike in answerSlot(), which closes it in any case.
QPointer<QObject> RecordingUtils::answer(const QString &kind)
{
    Popup *popup = newest(kind);
    if (!popup || !popup->receiver)
        return nullptr;
    popup->open = false;
    return popup->receiver;
}

// Later calls may move the list's elements, so callers fill in the returned reference at once and
// do not keep it.
RecordingUtils::Popup &RecordingUtils::record(const QString &kind, QObject *receiver, const char *slot)
{
    Popup popup;
    popup.kind = kind;
    popup.receiver = receiver;
    popup.slot = text(slot);
    m_popups << popup;
    return m_popups.last();
}

bool RecordingUtils::chooseCertToImport(int index, const QString &serial)
{
    const Popup *popup = newest(QStringLiteral("chooseCertToImport"));
    // SLOT() puts one digit before the signature, which the +1 skips; normalizing then gives the
    // form the meta-object knows. "1done(int, const QString &)" becomes "done(int,QString)".
    const QByteArray signature = popup ? QMetaObject::normalizedSignature(popup->slot.constData() + 1) : QByteArray();
    const QPointer<QObject> receiver = answer(QStringLiteral("chooseCertToImport"));
    // Looked up by its full signature because this slot takes two arguments, while answerSlot()
    // passes one text.
    const int at = receiver ? receiver->metaObject()->indexOfMethod(signature.constData()) : -1;
    return at >= 0
           && receiver->metaObject()->method(at).invoke(receiver, Qt::DirectConnection, Q_ARG(int, index),
                                                        Q_ARG(QString, serial));
}

bool RecordingUtils::chooseCertTypeFile(const QString &fileUrl)
{
    const QPointer<QObject> flow = answer(QStringLiteral("chooseCertType"));
    // The flow's method is called by name with exactly these argument types; a flow without an
    // invokable importA1Certificate(QString, bool) gives false.
    return flow
           && QMetaObject::invokeMethod(flow, "importA1Certificate", Qt::DirectConnection, Q_ARG(QString, fileUrl),
                                        Q_ARG(bool, true));
}

bool RecordingUtils::chooseCertTypeCloud()
{
    const QPointer<QObject> flow = answer(QStringLiteral("chooseCertType"));
    return flow && QMetaObject::invokeMethod(flow, "openChooseHSMConnection", Qt::DirectConnection);
}

bool RecordingUtils::chooseHsm(const QString &psc)
{
    const QPointer<QObject> flow = answer(QStringLiteral("chooseHSM"));
    return flow
           && QMetaObject::invokeMethod(flow, "importHsmCertificate", Qt::DirectConnection, Q_ARG(QString, psc),
                                        Q_ARG(bool, true));
}

bool RecordingUtils::webDone(const QString &url)
{
    return answerSlot(QStringLiteral("web"), &Popup::confirmSlot, url);
}

bool RecordingUtils::closeWeb()
{
    return answerSlot(QStringLiteral("web"), &Popup::rejectSlot, QString());
}

void RecordingUtils::showChooseCertType(QObject *importFlow)
{
    // No slot is recorded: the import flow itself is the receiver, and the answers call its
    // methods by name.
    record(QStringLiteral("chooseCertType"), importFlow);
}

void RecordingUtils::showChooseHSM(QObject *importFlow)
{
    record(QStringLiteral("chooseHSM"), importFlow);
}

void RecordingUtils::showChooseCertToImport(QObject *receiver, const char *slot)
{
    record(QStringLiteral("chooseCertToImport"), receiver, slot);
}
