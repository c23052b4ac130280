#include "smartcard/p11core.h"

#include "crypto/errors.h"
#include "smartcard/smartcard.h"
#include "smartcard/smartcardreader.h"

#include <QCoreApplication>
#include <QDebug>

P11Core::P11Core(QObject *parent) : QObject(parent) {}

P11Core::~P11Core()
{
    dropModule();
}

// Each reader holds its own reference to the module, so the readers must go too before the library
// can unload. Reader pointers handed out earlier are dangling after this.
void P11Core::dropModule()
{
    m_readers.clear();
    qDeleteAll(m_allReaders);
    m_allReaders.clear();
    m_module.reset();
    m_moduleName.clear();
}

void P11Core::useModule(std::shared_ptr<P11Module> module, const QString &name)
{
    dropModule();
    m_module = std::move(module);
    m_moduleName = name;
}

QString P11Core::findModule(const QStringList &names)
{
    for (const QString &name : names) {
        for (const QString &candidate : P11Module::candidateNames(name)) {
            const QString path = P11Module::resolve(candidate);
            if (path.isEmpty())
                continue;
            std::shared_ptr<P11Module> module = P11Module::acquire(path);
            if (!module)
                continue;
            useModule(std::move(module), candidate);
            try {
                // loadSlots returns just the readers with a token, so a library with empty slots
                // counts as a miss and the next candidate is tried.
                if (!loadSlots().isEmpty())
                    return candidate;
            } catch (const P11Error &e) {
                qWarning() << e.message;
            }
            // Loads but shows no token: let it go (unloaded unless shared).
            dropModule();
        }
    }
    return QString();
}

bool P11Core::loadModule(const QString &name)
{
    const QString path = P11Module::resolve(name);
    QString errorText;
    std::shared_ptr<P11Module> module;
    if (!path.isEmpty())
        module = P11Module::acquire(path, &errorText);
    else
        qDebug() << "Initialization with lib: " << name;
    // errorText is still empty when the name did not resolve, so the message then ends at the
    // colon.
    if (!module)
        throw P11Error(0, QCoreApplication::translate("P11Core", "Error initializing pkcs11 module:%1").arg(errorText));
    useModule(std::move(module), name);
    return true;
}

QList<SmartCardReader *> P11Core::loadSlots()
{
    if (!m_module || !m_module->updateSlots())
        throw P11Error(
            0, QCoreApplication::translate("P11Core", "Error loading slots:%1").arg(opensslLastError().message));
    // Readers are kept per slot id, so that one handed out earlier stays valid.
    QList<SmartCardReader *> readers;
    for (unsigned long id : m_module->slotIds()) {
        SmartCardReader *reader = nullptr;
        for (SmartCardReader *known : qAsConst(m_allReaders)) {
            if (known->slotId() == id)
                reader = known;
        }
        if (!reader) {
            reader = new SmartCardReader(m_module, id, this);
            m_allReaders.append(reader);
        }
        if (reader->hasToken())
            readers.append(reader);
    }
    m_readers = readers;
    return m_readers;
}

SmartCardReader *P11Core::findReader(const QString &serial) const
{
    for (SmartCardReader *reader : m_readers) {
        if (SmartCard *card = reader->smartCard(); card && card->serial() == serial)
            return reader;
    }
    return nullptr;
}

SmartCardReader *P11Core::readerBySerial(const QString &serial)
{
    if (SmartCardReader *reader = findReader(serial))
        return reader;
    if (!m_module)
        return nullptr;
    // A P11Error from the new enumeration passes through to the caller.
    loadSlots();
    return findReader(serial);
}
