#include "ui/desktoputils.h"

#include "core/config.h"
#include "dao/certificatedao.h"
#include "ui/noticetext.h"
#include "ui/passwordanswer.h"
#include "ui/webaddressrules.h"

#include "systeminfo.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QSaveFile>
#include <QVariant>

namespace {

QString popupSource(const char *name)
{
    return QStringLiteral("qrc:/qml/desktopPopups/") + QLatin1String(name) + QStringLiteral(".qml");
}

// Heights that hold who asks for a browser connection whole, with room left
// for taller controls: the password prompt grows by its requester's room,
// the connection-certificate window always shows one.
const int kPromptRequesterRoom = 150;
const int kConnectionCertificateHeight = 360;

// The window property naming the object a popup answers (closePopupsOf).
const char *const kReceiverProperty = "popupReceiver";

// The address serves only as a number to compare and is never followed, so a key stays usable even
// when its receiver is gone.
QVariant receiverKey(QObject *receiver)
{
    return QVariant::fromValue(reinterpret_cast<quintptr>(receiver));
}

// Windows of later screens are opened once their QML exists.
bool popupExists(const QString &source)
{
    // QFile knows resources by a leading colon, not by the qrc scheme:
    // "qrc:/qml/desktopPopups/Warning.qml" has the path "/qml/desktopPopups/Warning.qml" and is
    // looked up as ":/qml/desktopPopups/Warning.qml".
    if (QFile::exists(QLatin1Char(':') + QUrl(source).path()))
        return true;
    qWarning() << "Popup window missing:" << source;
    return false;
}

} // namespace

// The QML type has to be registered before a popup that imports it is loaded, and every popup goes
// through this object.
DesktopUtils::DesktopUtils()
{
    NoticeText::registerType();
}

DesktopUtils *DesktopUtils::instance()
{
    static DesktopUtils bridge;
    return &bridge;
}

// The engine is borrowed, not owned. Until it is set, and until it has loaded a root object, the
// main window methods do nothing.
void DesktopUtils::attachEngine(QQmlApplicationEngine *engine)
{
    m_engine = engine;
}

// Searches the descendants of the first root object by objectName, at any depth. Null means no
// engine, no loaded window or no such child, so callers must test the result.
QObject *DesktopUtils::findInMainWindow(const QString &name) const
{
    if (!m_engine || m_engine->rootObjects().isEmpty())
        return nullptr;
    return m_engine->rootObjects().first()->findChild<QObject *>(name);
}

void DesktopUtils::hideMainWindow()
{
    if (m_engine && !m_engine->rootObjects().isEmpty())
        QMetaObject::invokeMethod(m_engine->rootObjects().first(), "hide");
}

// Unlike the other choosers this one is an object living inside the main window. It is reused
// rather than created, which is why its connections need care.
void DesktopUtils::showChooseCertToImport(QObject *receiver, const char *slot)
{
    QObject *dialog = findInMainWindow(QStringLiteral("chooseCertToImportPopup"));
    if (!dialog) {
        qWarning() << "chooseCertToImportPopup not found";
        return;
    }
    // The dialog outlives each use. Without this, a second call would leave the first receiver
    // connected, and one click would answer both.
    dialog->disconnect();
    const bool connected = connect(dialog, SIGNAL(clicked(int, QString)), receiver, slot);
    qDebug() << "chooseCertToImportPopup connected:" << connected;
    QMetaObject::invokeMethod(dialog, "open");
}

void DesktopUtils::pushView(const QString &page)
{
    if (QObject *stack = findInMainWindow(QStringLiteral("StackView")))
        QMetaObject::invokeMethod(stack, "pushView", Q_ARG(QVariant, QVariant(page)));
}

// Shows the first queued certificate and returns; the answer to that window calls
// expiringWarningClosed, which comes back here. The chain ends when the queue is empty.
void DesktopUtils::showNextExpiringWarning()
{
    if (m_expiringWarnings.count() == 0)
        return;
    const QVariantMap next = m_expiringWarnings.get(0);
    // The text must match this pattern exactly, day first: "05/03/2030 10:00:00" is the fifth of
    // March.
    const QDateTime validity =
        QDateTime::fromString(next.value(QStringLiteral("validity")).toString(), QStringLiteral("dd/MM/yyyy hh:mm:ss"));
    // daysTo counts the midnights in between, not spans of 24 hours. At 23:00 a certificate ending
    // at 01:00 the next morning is one day away, and one ending at 23:30 the same evening gives 0,
    // "hoje.".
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

// A true warnExpiring switches the warning off for this serial; false leaves it on. Either way the
// next queued certificate gets its turn.
void DesktopUtils::expiringWarningClosed(QString serial, bool warnExpiring)
{
    if (warnExpiring)
        qDebug() << "disableExpiringWarning:" << CertificateDAO::disableExpiringWarning(serial);
    showNextExpiringWarning();
}

void DesktopUtils::bringToFront(QWindow *window)
{
    if (!window) {
        qInfo() << "The winId is null";
        return;
    }
    platform::bringWindowToFront(window);
}

PopupView *DesktopUtils::openPopup(const char *name, bool hideOnClose, const QSize &minimum, const QSize &maximum,
                                   const QList<QPair<QString, QObject *>> &context, QSize shown)
{
    const QString source = popupSource(name);
    if (!popupExists(source))
        return nullptr;
    PopupView *view = hideOnClose ? new QuickView() : new PopupView();
    for (const auto &property : context)
        view->rootContext()->setContextProperty(property.first, property.second);
    view->setMinimumSize(minimum);
    view->setMaximumSize(maximum);
    // The size is the window's own, not a window manager's reading of the
    // hints; it is set before the QML loads, so that a dialog sized after
    // its window is laid out from the final size on its first opening too.
    view->resize(shown.isValid() ? shown : maximum);
    view->setSource(QUrl(source));
    if (view->status() != QQuickView::Ready || !view->rootObject()) {
        qWarning() << "Popup window could not be loaded:" << source << view->errors();
        view->deleteLater();
        return nullptr;
    }
    view->setTitle(m_title);
    view->setProperty("modality", 2);
    if (view->rootObject()->metaObject()->indexOfSignal("close()") >= 0)
        connect(view->rootObject(), SIGNAL(close()), view, SLOT(closeFromQml()));
    return view;
}

void DesktopUtils::present(PopupView *view)
{
    view->show();
    bringToFront(view);
}

// Releases the window whose QML raised the signal, not simply the latest one. If warning A is
// still open when B replaces it in the field, closing A deletes A and leaves the field on B.
void DesktopUtils::deleteSenderWindow(QPointer<PopupView> &field)
{
    auto *item = qobject_cast<QQuickItem *>(sender());
    PopupView *view = item ? qobject_cast<PopupView *>(item->window()) : nullptr;
    // Called directly, without a QML item as sender, the method falls back to the latest window of
    // that kind.
    if (!view)
        view = field;
    if (!view)
        return;
    if (field == view)
        field = nullptr;
    // The call usually comes out of a signal of this very window, so deletion has to wait until
    // control is back in the event loop.
    view->deleteLater();
}

void DesktopUtils::openPasswordPopup(QObject *receiver, const char *slot, QString message, bool confirm, QString title,
                                     bool, QString requester)
{
    const int height = (confirm ? 250 : 200) + (requester.isEmpty() ? 0 : kPromptRequesterRoom);
    PopupView *view = openPopup("AskPassword", true, QSize(300, height), QSize(300, height));
    if (!view)
        return;
    m_password = view;
    QObject *root = view->rootObject();
    root->setProperty("confirmPopup", confirm);
    root->setProperty("popupMessage", message);
    root->setProperty("popupTitle", title);
    root->setProperty("requesterText", requester);

    view->setProperty(kReceiverProperty, receiverKey(receiver));
    auto *answer = new PasswordAnswer(view, receiver, slot);
    connect(root, SIGNAL(send(QString, bool)), answer, SLOT(send(QString, bool)));
    connect(root, SIGNAL(cancel()), answer, SLOT(cancel()));
    connect(root, SIGNAL(cancel()), this, SLOT(deletePasswordDialog()));
    connect(view, &PopupView::dismissed, answer, &PasswordAnswer::cancel);
    present(view);
}

void DesktopUtils::showWarning(QString message, bool error, QString title, QObject *receiver, const char *confirmSlot,
                               const char *rejectSlot, bool visibleButtonReject, QString acceptText, QString rejectText)
{
    PopupView *view = openPopup("Warning", false, QSize(299, 199), QSize(300, 200));
    if (!view)
        return;
    m_warning = view;
    QObject *root = view->rootObject();
    root->setProperty("message", message);
    root->setProperty("popupError", error);
    root->setProperty("popupTitle", title);
    root->setProperty("acceptText", acceptText);
    root->setProperty("rejectText", rejectText);
    if (receiver) {
        root->setProperty("popupVisibleButtonReject", visibleButtonReject);
        if (confirmSlot)
            connect(root, SIGNAL(confirm()), receiver, confirmSlot);
    }
    showNotice(view, receiver, rejectSlot);
}

void DesktopUtils::showWrongPassword(QString message, bool error, QString title, QObject *receiver,
                                     const char *confirmSlot, const char *rejectSlot, const char *tryAgainSlot)
{
    // The width may range from 299 to 400, and the explicit last size opens it at 300. Left out,
    // openPopup would take the maximum and open it 400 wide.
    PopupView *view = openPopup("WrongPassword", false, QSize(299, 220), QSize(400, 220), {}, QSize(300, 220));
    if (!view)
        return;
    m_warning = view;
    QObject *root = view->rootObject();
    root->setProperty("message", message);
    root->setProperty("popupError", error);
    root->setProperty("popupTitle", title);
    if (receiver) {
        root->setProperty("popupVisibleButtonReject", true);
        if (confirmSlot)
            connect(root, SIGNAL(confirm()), receiver, confirmSlot);
        if (tryAgainSlot)
            connect(root, SIGNAL(tryAgain()), receiver, tryAgainSlot);
    }
    showNotice(view, receiver, rejectSlot);
}

// The shared last step of both notice windows: it stamps the receiver, wires the ways to close and
// shows the window. Callers must have set their properties and other connections before.
void DesktopUtils::showNotice(PopupView *view, QObject *receiver, const char *rejectSlot)
{
    view->setProperty(kReceiverProperty, receiverKey(receiver));
    QObject *root = view->rootObject();
    connect(root, SIGNAL(close()), this, SLOT(deleteWarningDialog()));
    if (receiver && rejectSlot)
        connect(root, SIGNAL(reject()), receiver, rejectSlot);
    // The title bar's close acts as the reject button.
    QPointer<QObject> target(receiver);
    // Copied into the lambda, so the text need not outlive this call. A null slot becomes an empty
    // text, which the lambda takes as nothing to call.
    const QByteArray reject(rejectSlot ? rejectSlot : "");
    // The receiver can be destroyed while the notice is open, so it is held through a QPointer.
    // The window needs no guard, being itself the sender.
    connect(view, &PopupView::dismissed, this, [view, target, reject]() {
        if (target && !reject.isEmpty())
            invokeSlotText(target, reject.constData());
        view->deleteLater();
    });
    present(view);
}

void DesktopUtils::showChooseCertAuth(QVector<QString> namesCerts, QObject *receiverObj, QString requester)
{
    const QSize size(350, kConnectionCertificateHeight);
    PopupView *view = openPopup("ChooseCertAuthorizeDesktop", true, size, size);
    if (!view)
        return;
    m_connectionCert = view;
    view->setProperty(kReceiverProperty, receiverKey(receiverObj));
    QObject *root = view->rootObject();
    root->setProperty("_title", QStringLiteral("Conexão"));
    root->setProperty("infoText", QStringLiteral("Escolha o certificado com o qual deseja autorizar a conexão"));
    root->setProperty("requesterText", requester);
    QVariantList names;
    for (const QString &name : namesCerts)
        names << name;
    QMetaObject::invokeMethod(root, "readValues", Q_ARG(QVariant, QVariant(names)));
    connect(root, SIGNAL(send(int)), receiverObj, SLOT(selectCert(int)));
    connect(root, SIGNAL(reject()), receiverObj, SLOT(cancelSelection()));
    QPointer<QObject> target(receiverObj);
    connect(view, &PopupView::dismissed, this, [target]() {
        if (target)
            QMetaObject::invokeMethod(target, "cancelSelection", Qt::DirectConnection);
    });
    // Every connection opens a window of its own: once answered it is released,
    // not kept hidden for the rest of the process.
    connect(root, SIGNAL(close()), view, SLOT(deleteLater()));
    connect(view, &PopupView::dismissed, view, &QObject::deleteLater);
    present(view);
}

void DesktopUtils::showLoading(QString title, QString text)
{
    // Only the newest is reachable: one left open would stay for good.
    closeLoadingDialog();
    PopupView *view = openPopup("Loading", false, QSize(300, 180), QSize(300, 180));
    if (!view)
        return;
    m_loading = view;
    view->rootObject()->setProperty("popupTitle", title);
    view->rootObject()->setProperty("popupText", text);
    connect(view, &PopupView::dismissed, view, &QObject::deleteLater);
    present(view);
}

void DesktopUtils::setLoadingText(QString text)
{
    if (m_loading && m_loading->rootObject())
        m_loading->rootObject()->setProperty("popupText", text);
}

// May be called with no loading window open. The field is emptied before the window closes, so
// setLoadingText no longer reaches a window on its way out.
void DesktopUtils::closeLoadingDialog()
{
    if (!m_loading)
        return;
    PopupView *view = m_loading;
    m_loading = nullptr;
    view->closeFromQml();
    view->deleteLater();
}

void DesktopUtils::showChooseCertType(QObject *importFlow)
{
    PopupView *view = openPopup("ChooseCertTypeDesktop", true, QSize(300, 230), QSize(300, 230),
                                {{QStringLiteral("importFlow"), importFlow}});
    if (!view)
        return;
    m_certType = view;
    present(view);
}

void DesktopUtils::showChooseHSM(QObject *importFlow)
{
    PopupView *view = openPopup("ChooseHSMDesktop", true, QSize(300, 200), QSize(300, 200),
                                {{QStringLiteral("importFlow"), importFlow}});
    if (!view)
        return;
    m_provider = view;
    present(view);
}

void DesktopUtils::showChooseCert(QObject *receiver, const char *slot, QString title, QObject *filteredModel)
{
    PopupView *view = openPopup("ChooseCert", true, QSize(400, 280), QSize(400, 280),
                                {{QStringLiteral("certificadoFilteredModel"), filteredModel}});
    if (!view)
        return;
    m_certChoice = view;
    view->setProperty(kReceiverProperty, receiverKey(receiver));
    QObject *root = view->rootObject();
    root->setProperty("popupTitle", title);
    if (receiver && slot)
        connect(root, SIGNAL(send(QString)), receiver, slot);
    connect(root, SIGNAL(close()), this, SLOT(deleteCertificadosDialog()));
    connect(view, &PopupView::dismissed, view, &QObject::deleteLater);
    present(view);
}

void DesktopUtils::showExpiringWarning(QString message, QString serial)
{
    PopupView *view = openPopup("ExpiringWarning", true, QSize(300, 200), QSize(300, 200));
    if (!view)
        return;
    m_expiring = view;
    QObject *root = view->rootObject();
    root->setProperty("popupMessage", message);
    root->setProperty("popupSerial", serial);
    connect(root, SIGNAL(send(QString, bool)), this, SLOT(onExpiringWarningAnswer(QString, bool)));
    // Dismissing the window is no wish to silence the warning, so false is passed, and the queue
    // still moves on.
    connect(view, &PopupView::dismissed, this, [this, serial]() { expiringWarningClosed(serial, false); });
    present(view);
}

void DesktopUtils::onExpiringWarningAnswer(QString serial, bool warnExpiring)
{
    expiringWarningClosed(serial, warnExpiring);
}

// Builds its window without openPopup, since it comes from another resource folder, can be resized
// freely above its minimum and carries window flags of its own. The load check is the same.
void DesktopUtils::webViewAuthorize(QString url, QObject *receiver, const char *doneSlot, const char *closingSlot,
                                    bool onboarding)
{
    const QString source = QStringLiteral("qrc:/qml/WebViewAuthorize.qml");
    if (!popupExists(source))
        return;
    auto *view = new PopupView();
    view->rootContext()->setContextProperty(QStringLiteral("configModel"), Config::instance());
    // Parented to the view, so the rules object lives exactly as long as the page that uses it.
    view->rootContext()->setContextProperty(QStringLiteral("addressRules"), new WebAddressRules(view));
    view->setSource(QUrl(source));
    if (view->status() != QQuickView::Ready || !view->rootObject()) {
        qWarning() << "Popup window could not be loaded:" << source << view->errors();
        view->deleteLater();
        return;
    }
    m_web = view;
    view->setProperty(kReceiverProperty, receiverKey(receiver));
    view->setProperty("modality", 2);
    view->setMinimumSize(QSize(500, 700));
    view->resize(1000, 700);
    view->setFlags(view->flags() | Qt::WindowSystemMenuHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint
                   | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    QObject *root = view->rootObject();
    root->setProperty("url", url);
    root->setProperty("onboarding", onboarding);
    // Connected ahead of closingWebView, because direct connections run in the order they were
    // made: the receiver hears of the closing first, and then the window is released.
    if (receiver && closingSlot)
        connect(view, SIGNAL(closing(QQuickCloseEvent *)), receiver, closingSlot);
    connect(view, SIGNAL(closing(QQuickCloseEvent *)), this, SLOT(closingWebView()));
    if (receiver && doneSlot)
        connect(root, SIGNAL(done(QString)), receiver, doneSlot);
    // For the same reason the receiver has its result from done before doneWebView takes the
    // window down.
    connect(root, SIGNAL(done(QString)), this, SLOT(doneWebView()));
    present(view);
}

// Runs when the window itself closes. The field is emptied only if it still points at this window,
// so a newer one stays reachable.
void DesktopUtils::closingWebView()
{
    if (auto *view = qobject_cast<PopupView *>(sender())) {
        if (m_web == view)
            m_web = nullptr;
        view->deleteLater();
    } else if (m_web) {
        m_web->deleteLater();
        m_web = nullptr;
    }
}

void DesktopUtils::doneWebView()
{
    auto *item = qobject_cast<QQuickItem *>(sender());
    // The sender is the root item when the page finished; a direct call has none and means the
    // current web window.
    PopupView *view = item ? qobject_cast<PopupView *>(item->window()) : m_web.data();
    if (!view)
        return;
    // The receiver's closing slot must not run after done.
    view->disconnect();
    view->closeFromQml();
    if (m_web == view)
        m_web = nullptr;
    view->deleteLater();
}

// For a receiver that is going away or no longer wants answers. It finds windows by the stamped
// key, so popups opened without one are left alone.
void DesktopUtils::closePopupsOf(QObject *receiver)
{
    // Notices without a receiver carry the key 0; a null receiver would match and close them all.
    if (!receiver)
        return;
    const QVariant key = receiverKey(receiver);
    // The list is a copy and deletion is deferred, so closing windows inside the loop does not
    // disturb it.
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        auto *view = qobject_cast<PopupView *>(window);
        if (!view || view->property(kReceiverProperty) != key)
            continue;
        // No answer of any kind goes out any more, a cancel included.
        view->disconnect();
        if (view->rootObject())
            view->rootObject()->disconnect();
        view->closeFromQml();
        view->deleteLater();
    }
}

QString DesktopUtils::proposedPath(const QString &originalDocumentName) const
{
    QString folder = QUrl(Config::instance()->signatureFolder()).toLocalFile();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + originalDocumentName + QStringLiteral("_sig");
}

void DesktopUtils::saveFile(QByteArray content, QString originalDocumentName, QString alias)
{
    // Stored before the dialog opens, since writeFile takes only a path and reads the rest from
    // these fields.
    m_content = content;
    m_alias = alias;
    const QString defaultFile = proposedPath(originalDocumentName);
    qDebug() << "defaultFile: " << defaultFile;
    const QString chosen = QFileDialog::getSaveFileName(nullptr, QStringLiteral("Salvar assinatura"), defaultFile,
                                                        QStringLiteral("Arquivo assinado (*.p7s)"));
    // A cancelled dialog returns an empty path; nothing is written and no signal goes out.
    if (!chosen.isEmpty())
        writeFile(QUrl::fromLocalFile(chosen), QStringLiteral(".p7s"));
}

void DesktopUtils::savePDF(QByteArray content, QString originalDocumentName, QString alias)
{
    // Keeps what follows the last equals sign, or the whole alias if there is none, less its final
    // 12 characters. "CN=ABCDEFGHIJKLMNOPQR" leaves 18 characters and then "ABCDEF"; 12 or fewer
    // leave an empty name.
    QString name = alias.mid(alias.lastIndexOf(QLatin1Char('=')) + 1);
    name.chop(12);
    m_content = content;
    m_alias = name;
    const QString defaultFile = proposedPath(originalDocumentName);
    qDebug() << "defaultFile: " << defaultFile;
    const QString chosen = QFileDialog::getSaveFileName(nullptr, QStringLiteral("Salvar assinatura"), defaultFile,
                                                        QStringLiteral("Arquivo assinado (*.pdf)"));
    if (!chosen.isEmpty())
        writePDF(QUrl::fromLocalFile(chosen), QStringLiteral(".pdf"));
}

bool DesktopUtils::writeContent(const QUrl &fileUrl)
{
    const QString path = fileUrl.toLocalFile();
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed save leaves
    // an existing file as it was.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        // The result needs no check here: after a failed write commit returns false.
        file.write(m_content);
        if (file.commit())
            return true;
    }
    // The signature exists nowhere else: the user must learn that it was not kept.
    qWarning() << "The signed file could not be saved:" << path << file.errorString();
    showWarning(QStringLiteral("Não foi possível salvar o arquivo assinado em ") + path, true, QStringLiteral("Aviso"));
    return false;
}

void DesktopUtils::writeFile(QUrl fileUrl, QString)
{
    if (writeContent(fileUrl))
        emit signatureToSaveNew(fileUrl.toLocalFile(), m_alias);
}

// Announces the file only once it is on disk, with the signer's name in mixed case: "MARIA DE
// SOUZA" becomes "Maria De Souza".
void DesktopUtils::writePDF(QUrl fileUrl, QString)
{
    qDebug() << "Name of the saved file" << fileUrl.toLocalFile();
    if (!writeContent(fileUrl))
        return;
    // Skipping empty parts matters: a double space would otherwise yield an empty word, and
    // part[0] below needs at least one character.
    QStringList parts = m_alias.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString &part : parts)
        part[0] = part[0].toUpper();
    const QString signer = parts.join(QLatin1Char(' '));
    qDebug() << "FINAL PRODUCT " << signer;
    emit signatureToSaveNew(fileUrl.toLocalFile(), signer);
}

void DesktopUtils::deleteWarningDialog()
{
    deleteSenderWindow(m_warning);
}

void DesktopUtils::deletePasswordDialog()
{
    qDebug() << "entrou no deletePasswordDialog";
    deleteSenderWindow(m_password);
}

void DesktopUtils::deleteCertificadosDialog()
{
    deleteSenderWindow(m_certChoice);
}

void DesktopUtils::deleteExpiringWarningDialog()
{
    deleteSenderWindow(m_expiring);
}
