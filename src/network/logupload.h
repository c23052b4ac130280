#pragma once

#include <QObject>
#include <QString>

class QNetworkAccessManager;

// Uploads the recent log files to the signing service on request (a
// log-upload link). Process-wide, made on first use, never destroyed.
class LogUpload : public QObject
{
    Q_OBJECT
public:
    static LogUpload *instance();

    // Merges the "logFile.*.log" files of dir from the last days into one
    // part and posts it with the link's token; the answer is shown to the user.
    void upload(const QString &dir, int days, const QString &token);

signals:
    // Emitted when an upload's answer has been judged (true: a 2xx answer).
    void logsUploaded(bool sent);

private:
    LogUpload() = default;

    QNetworkAccessManager *m_manager = nullptr;
};
