#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <map>

// One line of "knowns_atr": which PKCS#11 library serves a card ATR.
struct KnownAtr
{
    QString atr;
    QString atrAgain;
    QString library;
    int kind = 0;
};

// The ATR-to-library map read from "knowns_atr" in the home directory.
// Lives for one catalogue load; the file is never written.
class SCBinder : public QObject
{
public:
    explicit SCBinder(QObject *parent = nullptr);

    void loadKnownAtrs();
    // Reads the given file instead of the home directory's.
    void loadKnownAtrs(const QString &path);

    // Library names of the records for the ATR (compared exactly, so give it
    // upper-case), in file order, whose kind passes: asked 0, record 0 or equal.
    QStringList drivers(const QString &atr, int kind) const;

    static KnownAtr parseLine(const QString &line);

private:
    // std::multimap keeps equal keys in insertion order, that is file order.
    std::multimap<QString, KnownAtr> m_records;
};
