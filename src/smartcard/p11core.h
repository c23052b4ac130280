#pragma once

#include "smartcard/p11module.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class SmartCardReader;

// A PKCS#11 module in use and the readers of its slots that hold a token.
// Modules are shared per library and reference-counted (P11Module), so
// making a P11Core for every discovery neither reloads nor finalises a
// library that another holder still uses.
class P11Core : public QObject
{
public:
    explicit P11Core(QObject *parent = nullptr);
    ~P11Core() override;

    // The first name, in the forms P11Module::candidateNames gives, that
    // loads and shows a token; the module stays in use and the reader list
    // filled. A null text when none does.
    QString findModule(const QStringList &names);
    // Loads a library by a name as findModule answers it (a plain file name,
    // never a path). Throws P11Error {0, "Error initializing pkcs11 module:..."}.
    bool loadModule(const QString &name);

    // Enumerates the slots again. Throws P11Error {0, "Error loading slots:..."}.
    QList<SmartCardReader *> loadSlots();
    QList<SmartCardReader *> smartCardReaders() const { return m_readers; }
    // The reader whose token has that serial, looking at the slots once more
    // when the current list has none; null when none.
    SmartCardReader *readerBySerial(const QString &serial);

    // The module in use (null before one is loaded). Keep it while keys or
    // certificates of its tokens are in use.
    std::shared_ptr<P11Module> module() const { return m_module; }
    QString moduleName() const { return m_moduleName; }

private:
    void useModule(std::shared_ptr<P11Module> module, const QString &name);
    void dropModule();
    SmartCardReader *findReader(const QString &serial) const;

    std::shared_ptr<P11Module> m_module;
    QString m_moduleName;
    QList<SmartCardReader *> m_readers;
    QList<SmartCardReader *> m_allReaders;
};
