/*
 * Turns links into SlotSocket sessions and lists the connected ones for the views. A session is
 * followed first and asked to open its link second; it gets a row only when its connected signal
 * reaches insertSocket. Rows are positions in a map sorted by connection code, so a row number can
 * shift whenever another session comes or goes, while the code stays the key. The map holds plain
 * pointers, and a row is dropped either by removeSocket or when the session object is destroyed.
 */
#include "network/conexaomodel.h"

#include "core/config.h"
#include "core/startup.h"
#include "network/linkkinds.h"
#include "network/messagereceiver.h"
#include "network/slotsocket.h"

#include <QDateTime>
#include <QDebug>

namespace {

// Shared by roleNames and get, so that delegates and callers of get read the same field names.
const QHash<int, QByteArray> &sharedRoleNames()
{
    static const QHash<int, QByteArray> names{
        {ConexaoModel::CodeTokenRole, "code_token"},
        {ConexaoModel::CodeRole, "code"},
        {ConexaoModel::ResponseTypeRole, "response_type"},
        {ConexaoModel::ClientIdRole, "client_id"},
        {ConexaoModel::CodeChallengeRole, "code_challenge"},
        {ConexaoModel::CodeChallengeMethodRole, "code_challenge_method"},
        {ConexaoModel::RedirectUriRole, "redirect_uri"},
        {ConexaoModel::ScopeRole, "scope"},
        {ConexaoModel::StateRole, "state"},
        {ConexaoModel::LifetimeRole, "lifetime"},
        {ConexaoModel::LoginHintRole, "login_hint"},
        {ConexaoModel::CompanyRole, "company"},
        {ConexaoModel::ValidityRole, "validity"},
    };
    return names;
}

} // namespace

// The engine is not used; the model starts without a parent, so its creator decides how long it
// lives.
ConexaoModel::ConexaoModel(QQmlApplicationEngine *) : QAbstractListModel(nullptr) {}

ConexaoModel::ConexaoModel(QObject *parent) : QAbstractListModel(parent) {}

int ConexaoModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : sessions.size();
}

// Walks the map from its start, as a QMap has no access by position. The result can be null even
// for a valid row, while the views are being told that a destroyed session's row is going.
SlotSocket *ConexaoModel::sessionAt(int row) const
{
    if (row < 0 || row >= sessions.size())
        return nullptr;
    return *std::next(sessions.cbegin(), row);
}

QVariant ConexaoModel::data(const QModelIndex &index, int role) const
{
    SlotSocket *session = index.isValid() ? sessionAt(index.row()) : nullptr;
    if (!session || !session->connectionRequest())
        return QVariant();
    const ConnectionRequest &request = *session->connectionRequest();
    switch (role) {
    case CodeTokenRole:
        return request.codeToken;
    case CodeRole:
        return request.code;
    case ResponseTypeRole:
        return request.responseType;
    case ClientIdRole:
        return request.clientId;
    case CodeChallengeRole:
        return request.codeChallenge;
    case CodeChallengeMethodRole:
        return request.codeChallengeMethod;
    case RedirectUriRole:
        return request.redirectUri;
    case ScopeRole:
        return signatureScopeName(request.scope);
    case StateRole:
        return request.state;
    case LifetimeRole:
        return request.lifetime;
    case LoginHintRole:
        return request.loginHint;
    case CompanyRole:
        return request.company;
    case ValidityRole:
        // The one value taken from the session and not from its request: the expiry moves during
        // the session's life, while lifetime is only the span asked for.
        return session->expiry();
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> ConexaoModel::roleNames() const
{
    return sharedRoleNames();
}

// For a row out of range index(row) is invalid, so every name is still present but holds an
// invalid QVariant.
QVariantMap ConexaoModel::get(int row) const
{
    QVariantMap values;
    const QModelIndex at = index(row);
    const auto &names = sharedRoleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        values.insert(QString::fromLatin1(it.value()), data(at, it.key()));
    return values;
}

void ConexaoModel::remove(int row)
{
    if (row < 0 || row >= sessions.size())
        return;
    removeSocket(std::next(sessions.cbegin(), row).key());
}

int ConexaoModel::onClicked(int row, bool isChosen)
{
    qInfo() << "row: " << row << " isChoosen: " << isChosen;
    return 0;
}

void ConexaoModel::createSocket(QString signatureRequestUrl)
{
    qInfo() << "Start createSocket: " << linkForLog(signatureRequestUrl);
    if (isLogUploadLink(signatureRequestUrl)) {
        MessageReceiver::uploadLogs(signatureRequestUrl);
        return;
    }
    if (!startsSession(signatureRequestUrl))
        return;
    auto *session = new SlotSocket(nullptr);
    // The signals are connected before requestUrl, so that one sent while the request is being
    // made is not missed.
    followSession(session);
    session->requestUrl(signatureRequestUrl, QString());
}

SlotSocket *ConexaoModel::createSocketInternal(QString signatureRequestUrl)
{
    if (!startsSession(signatureRequestUrl))
        return nullptr;
    auto *session = new SlotSocket(nullptr);
    followSession(session);
    // The 180 seconds are set before the request starts, so they also cover a session that has not
    // connected yet. If it connects, insertSocket sets the expiry again from the request's
    // lifetime.
    session->setExpiry(SlotSocket::now().addSecs(180));
    session->requestUrl(signatureRequestUrl, QString());
    return session;
}

bool ConexaoModel::startsSession(const QString &link)
{
    // A session made for it would never open nor be freed.
    if (isLink(link))
        return true;
    qInfo() << "Not a zep:// link; nothing started:" << linkForLog(link).left(200);
    return false;
}

// These connections are matched by text at run time: a renamed signal or slot still compiles and
// then only gives a warning, so the names here must be changed with the declarations.
void ConexaoModel::followSession(SlotSocket *session)
{
    connect(session, SIGNAL(connected(SlotSocket *)), this, SLOT(insertSocket(SlotSocket *)));
    connect(session, SIGNAL(authorized(SlotSocket *)), this, SLOT(refreshUi()));
    connect(session, SIGNAL(disconnected(QString)), this, SLOT(removeSocket(QString)));
    connect(session, SIGNAL(tokenized(QString, QString)), this, SLOT(changeCodeToken(QString, QString)));
    // A session that goes away while listed leaves no dangling row. What is
    // left of it is no longer a session: its row reads empty while views are
    // told of the removal.
    connect(session, &QObject::destroyed, this, [this, session]() {
        // Looked up by pointer, because the destroyed object can no longer be asked for its code.
        // A session that was never listed, was already removed, or was replaced by another with
        // the same code gives a null key and leaves the rows alone.
        const QString code = sessions.key(session);
        if (code.isNull())
            return;
        const auto it = sessions.find(code);
        it.value() = nullptr;
        const int row = static_cast<int>(std::distance(sessions.begin(), it));
        beginRemoveRows(QModelIndex(), row, row);
        sessions.remove(code);
        endRemoveRows();
    });
}

void ConexaoModel::insertSocket(SlotSocket *session)
{
    if (!session || !session->connectionRequest())
        return;
    const ConnectionRequest &request = *session->connectionRequest();
    // Never past the session's lifetime, whose end the session keeps.
    session->setExpiry(SlotSocket::now().addSecs(request.lifetime));
    // Announced as the removals are, so that a view never loses a row it
    // shows nor is told to remove one it was never shown.
    const auto at = sessions.lowerBound(request.code);
    // lowerBound finds the place the code has or would take, and the distance to it is the row.
    // With "a" and "c" listed, "b" lands before "c", at row 1.
    const int row = static_cast<int>(std::distance(sessions.begin(), at));
    if (at != sessions.end() && at.key() == request.code) {
        at.value() = session;
        // The code is already listed, so the number of rows stays the same and the row is only
        // reported as changed.
        emit dataChanged(index(row), index(row));
    } else {
        beginInsertRows(QModelIndex(), row, row);
        sessions.insert(at, request.code, session);
        endInsertRows();
    }
    qInfo() << "Socket with code " << SlotSocket::fingerprint(request.code) << " added!";
}

void ConexaoModel::openOnboarding()
{
    Config::instance()->openOnboarding();
}

void ConexaoModel::changeCodeToken(QString code, QString)
{
    // The session holds the changed values, not this model, so the pair of layout signals just
    // makes the views read their rows again. No row moves, and kept indexes stay right. The log
    // line leaves the new token out.
    emit layoutAboutToBeChanged();
    qInfo() << "CodeToken changed from " << SlotSocket::fingerprint(code) << " to "
            << "!";
    emit layoutChanged();
}

void ConexaoModel::refreshUi()
{
    qInfo() << "Do refreshUi";
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

// Serves both remove and a session's own disconnected signal. The code is taken by value, so it
// outlives the map entry whose key remove passes in and can still be logged after the erase.
void ConexaoModel::removeSocket(QString code)
{
    const auto it = sessions.find(code);
    // A session on its way out is being removed already.
    if (it == sessions.end() || !it.value())
        return;
    // The row's own removal, so that views and their kept indexes follow.
    const int row = static_cast<int>(std::distance(sessions.begin(), it));
    beginRemoveRows(QModelIndex(), row, row);
    // The pointer is saved before erase makes the iterator invalid. The entry is gone before
    // sendDisconnect runs, so a disconnected signal sent from within that call finds no row and
    // does not start a second removal.
    SlotSocket *session = it.value();
    sessions.erase(it);
    session->sendDisconnect(QStringLiteral("closed_by_user"));
    qInfo() << "Socket with code " << SlotSocket::fingerprint(code) << " removed!";
    endRemoveRows();
}
