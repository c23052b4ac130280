#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <vector>

#include <winscard.h>

// One look at the smart-card service: the readers and the ATR of the card in
// each. Made for one scan and thrown away after its ATRs were read.
class PCSCScan : public QObject
{
public:
    explicit PCSCScan(QObject *parent = nullptr);
    ~PCSCScan() override;

    // Reads the readers and their current state. Throws P11SilentError when
    // the service cannot be reached, P11Error on other PC/SC failures.
    void scan();

    // ATRs of the readers that hold a card, in reader order, as upper-case
    // hex pairs separated by single blanks.
    QStringList atrs() const;

    QStringList readerNames() const { return m_names; }
    int readerCount() const { return m_names.size(); }

    // The text of one ATR as atrs() writes it.
    static QString atrText(const unsigned char *atr, unsigned long length);

private:
    void release();

    SCARDCONTEXT m_context = 0;
    bool m_hasContext = false;
    QByteArray m_nameBuffer;
    QStringList m_names;
    std::vector<SCARD_READERSTATE> m_states;
};
