#include "smartcard/pcscscan.h"

#include "crypto/errors.h"

#include <QDebug>
#include <new>

PCSCScan::PCSCScan(QObject *parent) : QObject(parent) {}

PCSCScan::~PCSCScan()
{
    release();
}

// The flag, not the handle's value, says whether a context is open, so repeated calls release it
// once.
void PCSCScan::release()
{
    if (m_hasContext)
        SCardReleaseContext(m_context);
    m_hasContext = false;
    m_context = 0;
}

void PCSCScan::scan()
{
    release();
    m_names.clear();
    m_states.clear();
    m_nameBuffer.clear();

    LONG rc = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &m_context);
    if (rc != SCARD_S_SUCCESS) {
        m_context = 0;
        throw P11SilentError(static_cast<qint32>(rc), QStringLiteral("Falha em: SCardEstablishContext"));
    }
    m_hasContext = true;

    try {
        DWORD length = 0;
        // With no buffer given, the call only reports the length needed. Having no readers is a
        // normal outcome and leaves the lists empty.
        rc = SCardListReaders(m_context, nullptr, nullptr, &length);
        if (rc != SCARD_S_SUCCESS && rc != static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) {
            release();
            throw P11Error(static_cast<qint32>(rc), QStringLiteral("Falha em: SCardListReaders"));
        }
        if (rc != SCARD_S_SUCCESS || length == 0)
            return;

        // The extra zero byte ends the last name even if the service's list lacks its closing
        // zero.
        m_nameBuffer.fill('\0', static_cast<int>(length) + 1);
        rc = SCardListReaders(m_context, nullptr, m_nameBuffer.data(), &length);
        // The list is a run of zero-ended names closed by an empty one.
        const char *p = m_nameBuffer.constData();
        // The second call may change length, so the end is capped at the buffer's size.
        const char *end = p + qMin<DWORD>(length, static_cast<DWORD>(m_nameBuffer.size()));
        if (rc == SCARD_S_SUCCESS) {
            while (p < end && *p) {
                const QByteArray name(p);
                m_names.append(QString::fromLocal8Bit(name));
                // For "A", zero, "BC", zero, zero, p moves from offset 0 to 2 and then 5, where
                // the empty name stops the loop.
                p += name.size() + 1;
            }
        }
        if (rc != SCARD_S_SUCCESS && rc != static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) {
            m_names.clear();
            release();
            throw P11Error(static_cast<qint32>(rc), QStringLiteral("SCardListReader"));
        }
        if (m_names.isEmpty())
            return;

        m_states.resize(static_cast<size_t>(m_names.size()));
        p = m_nameBuffer.constData();
        for (SCARD_READERSTATE &state : m_states) {
            state = SCARD_READERSTATE();
            // Points into m_nameBuffer, which must therefore stay unchanged while m_states is in
            // use.
            state.szReader = p;
            state.dwCurrentState = SCARD_STATE_UNAWARE;
            state.cbAtr = MAX_ATR_SIZE;
            p += qstrlen(p) + 1;
        }

        // A timeout of 0 with every state marked unaware returns the present states at once
        // instead of waiting for a change.
        rc = SCardGetStatusChange(m_context, 0, m_states.data(), static_cast<DWORD>(m_states.size()));
        qDebug() << "SCardGetStatusChange: " << rc;
        if (rc != SCARD_S_SUCCESS) {
            // No state came back: an ATR length left from the request would
            // read as a card that is not there.
            for (SCARD_READERSTATE &state : m_states)
                state.cbAtr = 0;
        }
    } catch (const std::bad_alloc &) {
        release();
        throw P11Error(-1, QStringLiteral("Memoria insuficiente"));
    }
}

QString PCSCScan::atrText(const unsigned char *atr, unsigned long length)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(atr), static_cast<int>(length)).toHex(' ').toUpper());
}

QStringList PCSCScan::atrs() const
{
    QStringList list;
    for (size_t i = 0; i < m_states.size(); ++i) {
        const SCARD_READERSTATE &state = m_states[i];
        if (m_names.at(static_cast<int>(i)).contains(QLatin1String("Windows Hello for Business"), Qt::CaseInsensitive))
            continue;
        if (state.cbAtr == 0)
            continue;
        // The cap keeps a reported length from reading past the end of rgbAtr.
        list.append(atrText(state.rgbAtr, qMin<unsigned long>(state.cbAtr, MAX_ATR_SIZE)));
    }
    return list;
}
