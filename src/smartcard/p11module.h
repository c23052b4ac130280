#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>

#include <libp11.h>

// One loaded PKCS#11 library with its libp11 context and slot list, shared by
// every P11Core of the process that uses the same library: a second context
// on a library would initialise it twice, and unloading either would
// finalise the sessions and logins of the other. The library is unloaded
// when the last holder lets go.
class P11Module
{
public:
    // What this process knows of the login on one token.
    struct LoginState
    {
        bool securityOfficer = false;
        bool user = false;
        QString tokenSerial;
        // The PIN that the token accepted for this login (never logged).
        QByteArray pin;

        void clear();
    };

    ~P11Module();
    P11Module(const P11Module &) = delete;
    P11Module &operator=(const P11Module &) = delete;

    // The shared module of the library file at path (a canonical path), loaded
    // now when no holder has it. Null when it does not load; errorText then
    // holds OpenSSL's text of the last error.
    static std::shared_ptr<P11Module> acquire(const QString &path, QString *errorText = nullptr);
    // Paths of the libraries that are loaded at present.
    static QStringList loadedPaths();

    // Only plain file names are accepted: nothing with "/" or "..".
    static bool isPlainName(const QString &name);
    // The names tried for one "knowns_atr" library name, in order.
    static QStringList candidateNames(const QString &name);
    // The canonical path of a plain library name, looked up by the system
    // loader and then in the PKCS#11 module folders; null when not found.
    static QString resolve(const QString &name);
    static QStringList moduleFolders();

    const QString &path() const { return m_path; }
    PKCS11_CTX *context() const { return m_ctx; }

    // Brings the slot list up to date. The list is enumerated again only when
    // the library reports other slots or tokens than the list shows; the
    // earlier list is kept until the unload, because its sessions, logins,
    // certificates and keys may still be in use. False when the library
    // refuses to list the slots.
    bool updateSlots();
    // How many times the slots were enumerated since the load.
    int enumerationCount() const { return m_enumerations; }
    QList<unsigned long> slotIds() const;
    // The slot with that id in the current list, or null.
    PKCS11_SLOT *slot(unsigned long id) const;

    LoginState &loginState(unsigned long slotId) { return m_logins[slotId]; }

    // Whether the token in the slot is logged in for this process in that
    // role, asked of the library itself: libp11 answers only for the slot
    // object that logged in, and a later enumeration makes new ones.
    bool tokenLoggedIn(unsigned long slotId, bool securityOfficer) const;

private:
    P11Module(const QString &path, PKCS11_CTX *ctx);

    QString m_path;
    PKCS11_CTX *m_ctx = nullptr;
    // What the library reports: slot id -> token serial, "-" for an empty slot.
    QMap<unsigned long, QString> libraryView() const;
    QMap<unsigned long, QString> listView() const;

    struct SlotList
    {
        PKCS11_SLOT *array = nullptr;
        unsigned int count = 0;
    };

    PKCS11_SLOT *m_slots = nullptr;
    unsigned int m_slotCount = 0;
    QList<SlotList> m_retired;
    int m_enumerations = 0;
    void *m_handle = nullptr;
    void *m_functions = nullptr;
    QHash<unsigned long, LoginState> m_logins;
};
