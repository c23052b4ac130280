#pragma once

#include <QObject>
#include <QString>

// The markup a notice window shows for a message that may carry text of the
// service or of a provider: everything is shown as typed, except line breaks
// (newlines and <br>) and links whose address is https.
QString noticeMarkup(const QString &message);

// noticeMarkup for the popup windows' QML, as the singleton NoticeText of
// the module Osmirandel.Popups.
class NoticeText : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Makes the singleton known to every QML engine; safe to call again.
    static void registerType();

    Q_INVOKABLE QString markup(const QString &message) const { return noticeMarkup(message); }
};
