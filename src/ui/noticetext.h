#pragma once

#include <QString>

// The markup a notice window shows for a message that may carry text of the
// service or of a provider: everything is shown as typed, except line breaks
// (newlines and <br>) and links whose address is https.
QString noticeMarkup(const QString &message);
