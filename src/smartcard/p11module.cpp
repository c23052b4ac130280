#include "smartcard/p11module.h"

#include "crypto/errors.h"

#include <QDebug>
#include <QFileInfo>
#include <QMap>
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <link.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <vector>

namespace {

// Keyed by canonical path; weak so that the last holder decides the unload.
QMap<QString, std::weak_ptr<P11Module>> &registry()
{
    static QMap<QString, std::weak_ptr<P11Module>> modules;
    return modules;
}

// Where the system loader finds a bare library name, or null.
QString loaderPath(const QString &name)
{
    const QByteArray file = QFile::encodeName(name);
    // This really loads the library for a moment, just to read its file path from the link map;
    // the dlclose below gives that reference back.
    void *handle = dlopen(file.constData(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
        return QString();
    QString path;
    struct link_map *map = nullptr;
    // Following symlinks makes two names of one library end at the same registry key.
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
        path = QFileInfo(QFile::decodeName(map->l_name)).canonicalFilePath();
    dlclose(handle);
    return path;
}

} // namespace

void P11Module::LoginState::clear()
{
    securityOfficer = false;
    user = false;
    tokenSerial.clear();
    // Zeroed first, because clear by itself drops the buffer without wiping it.
    pin.fill('\0');
    pin.clear();
}

P11Module::P11Module(const QString &path, PKCS11_CTX *ctx) : m_path(path), m_ctx(ctx)
{
    // The library libp11 loaded, asked directly whether its slots changed.
    m_handle = dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (m_handle) {
        auto getFunctionList =
            reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(dlsym(m_handle, "C_GetFunctionList"));
        CK_FUNCTION_LIST_PTR functions = nullptr;
        if (getFunctionList && getFunctionList(&functions) == CKR_OK)
            m_functions = functions;
    }
}

P11Module::~P11Module()
{
    for (LoginState &state : m_logins)
        state.clear();
    // Slot lists are released through the context, so the current and the retired ones must go
    // before it is unloaded and freed.
    if (m_slots)
        PKCS11_release_all_slots(m_ctx, m_slots, m_slotCount);
    for (const SlotList &list : qAsConst(m_retired))
        PKCS11_release_all_slots(m_ctx, list.array, list.count);
    PKCS11_CTX_unload(m_ctx);
    PKCS11_CTX_free(m_ctx);
    if (m_handle)
        dlclose(m_handle);
    registry().remove(m_path);
}

std::shared_ptr<P11Module> P11Module::acquire(const QString &path, QString *errorText)
{
    auto &modules = registry();
    // An unknown path gives an empty weak pointer and an unloaded module an expired one; lock
    // returns null for both, and a new load follows.
    if (std::shared_ptr<P11Module> existing = modules.value(path).lock())
        return existing;

    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    PKCS11_CTX *ctx = PKCS11_CTX_new();
    if (!ctx) {
        if (errorText)
            *errorText = opensslLastError().message;
        return nullptr;
    }
    // Emptied so that an error text read after a failed load does not come from earlier work.
    ERR_clear_error();
    qDebug() << "Initialization with lib: " << path;
    const int rc = PKCS11_CTX_load(ctx, path.toLatin1().constData());
    qDebug() << "Initialization context rc: " << rc;
    if (rc != 0) {
        if (errorText)
            *errorText = opensslLastError().message;
        PKCS11_CTX_free(ctx);
        return nullptr;
    }
    // The constructor is private, which rules out std::make_shared here.
    std::shared_ptr<P11Module> module(new P11Module(path, ctx));
    modules.insert(path, module);
    return module;
}

QStringList P11Module::loadedPaths()
{
    QStringList paths;
    const auto &modules = registry();
    for (auto it = modules.cbegin(); it != modules.cend(); ++it) {
        if (!it.value().expired())
            paths.append(it.key());
    }
    return paths;
}

bool P11Module::isPlainName(const QString &name)
{
    // A zero character would cut the name short once it is passed on as a C string, so the checked
    // name and the opened one would differ.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1String(".."))
           && !name.contains(QChar(0));
}

QStringList P11Module::candidateNames(const QString &name)
{
    const QString lib = QStringLiteral("lib") + name;
    // "abc" gives abc.so, libabc.so, abc, libabc. A name that already has its ending, such as
    // "abc.so", is matched by the third form.
    return {name + QStringLiteral(".so"), lib + QStringLiteral(".so"), name, lib};
}

QStringList P11Module::moduleFolders()
{
    return {QStringLiteral("/usr/lib/x86_64-linux-gnu/pkcs11"), QStringLiteral("/usr/lib/softhsm")};
}

QString P11Module::resolve(const QString &name)
{
    if (!isPlainName(name))
        return QString();
    // The loader's answer wins; the fixed folders are searched only when it finds nothing.
    const QString found = loaderPath(name);
    if (!found.isEmpty())
        return found;
    for (const QString &folder : moduleFolders()) {
        const QFileInfo file(folder + QLatin1Char('/') + name);
        if (file.isFile())
            return file.canonicalFilePath();
    }
    return QString();
}

QMap<unsigned long, QString> P11Module::libraryView() const
{
    QMap<unsigned long, QString> view;
    auto *functions = static_cast<CK_FUNCTION_LIST_PTR>(m_functions);
    if (!functions)
        return view;
    CK_ULONG count = 0;
    if (functions->C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK)
        return view;
    std::vector<CK_SLOT_ID> ids(count);
    // If the slot list grew since the count was taken, this call fails and the view is empty. That
    // differs from any non-empty listView, so updateSlots enumerates again.
    if (count && functions->C_GetSlotList(CK_FALSE, ids.data(), &count) != CKR_OK)
        return view;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_SLOT_INFO slotInfo = {};
        CK_TOKEN_INFO tokenInfo = {};
        QString serial = QStringLiteral("-");
        if (functions->C_GetSlotInfo(ids[i], &slotInfo) == CKR_OK && (slotInfo.flags & CKF_TOKEN_PRESENT)
            && functions->C_GetTokenInfo(ids[i], &tokenInfo) == CKR_OK) {
            // The serial is a fixed-width field padded with blanks and has no closing zero, hence
            // the explicit size and the trim.
            serial = QString::fromLatin1(reinterpret_cast<const char *>(tokenInfo.serialNumber),
                                         sizeof tokenInfo.serialNumber)
                         .trimmed();
        }
        view.insert(ids[i], serial);
    }
    return view;
}

QMap<unsigned long, QString> P11Module::listView() const
{
    QMap<unsigned long, QString> view;
    for (unsigned int i = 0; i < m_slotCount; ++i) {
        const PKCS11_TOKEN *token = m_slots[i].token;
        // The text must be formed just as in libraryView, trimmed and with "-" for an empty slot;
        // otherwise the two views would never match and each update would enumerate again.
        view.insert(PKCS11_get_slotid_from_slot(&m_slots[i]),
                    token ? QString::fromLatin1(token->serialnr ? token->serialnr : "").trimmed()
                          : QStringLiteral("-"));
    }
    return view;
}

bool P11Module::tokenLoggedIn(unsigned long slotId, bool securityOfficer) const
{
    auto *functions = static_cast<CK_FUNCTION_LIST_PTR>(m_functions);
    if (!functions) {
        PKCS11_SLOT *s = slot(slotId);
        int loggedIn = 0;
        if (!s || PKCS11_is_logged_in(s, securityOfficer ? 1 : 0, &loggedIn) != 0) {
            ERR_clear_error();
            return false;
        }
        return loggedIn != 0;
    }
    // A login lives as long as one session does, so while there is one to
    // report, closing this extra session does not end it.
    CK_SESSION_HANDLE session = 0;
    if (functions->C_OpenSession(slotId, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK)
        return false;
    CK_SESSION_INFO info = {};
    const bool known = functions->C_GetSessionInfo(session, &info) == CKR_OK;
    // Closed before the result is judged, so none of the returns below leaves the session open.
    functions->C_CloseSession(session);
    if (!known)
        return false;
    if (securityOfficer)
        return info.state == CKS_RW_SO_FUNCTIONS;
    return info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS;
}

bool P11Module::updateSlots()
{
    // libp11 0.4.12's PKCS11_update_slots crashes, and enumerating again
    // gives new slot objects: so only when something changed.
    if (m_slots && m_functions && libraryView() == listView())
        return true;
    // Filled into locals, so a failed enumeration leaves the current list and its count as they
    // were.
    PKCS11_SLOT *fresh = nullptr;
    unsigned int count = 0;
    if (PKCS11_enumerate_slots(m_ctx, &fresh, &count) != 0)
        return false;
    // Retired, not released: callers may still hold certificates or keys that belong to the old
    // slot objects.
    if (m_slots)
        m_retired.append(SlotList{m_slots, m_slotCount});
    m_slots = fresh;
    m_slotCount = count;
    ++m_enumerations;
    return true;
}

QList<unsigned long> P11Module::slotIds() const
{
    QList<unsigned long> ids;
    for (unsigned int i = 0; i < m_slotCount; ++i)
        ids.append(PKCS11_get_slotid_from_slot(&m_slots[i]));
    return ids;
}

// The pointer belongs to the list current at the time of the call. An id that is no longer listed
// gives null, which callers must expect after a refresh.
PKCS11_SLOT *P11Module::slot(unsigned long id) const
{
    // Looked up anew each time: refreshing the list may move the array.
    for (unsigned int i = 0; i < m_slotCount; ++i) {
        if (PKCS11_get_slotid_from_slot(&m_slots[i]) == id)
            return &m_slots[i];
    }
    return nullptr;
}
