/*
 * Merges the daily log files of the last days into one temporary file and posts it to the service
 * as a form upload. upload runs in three stages: choose the files by the date in their names, join
 * them under a heading each, then send. The answer arrives later in the finished handler, which
 * tells the user and emits logsUploaded. A stage that fails before the post only writes a log line
 * and returns, so that signal does not follow every call.
 */
#include "network/logupload.h"

#include "core/config.h"
#include "core/utils.h"
#include "network/answerbound.h"
#include "network/replyjudge.h"
#include "network/singlesendbody.h"

#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QUrl>

// Created at the first call and kept until the process ends, so it outlives the replies it waits
// for.
LogUpload *LogUpload::instance()
{
    static LogUpload *upload = new LogUpload();
    return upload;
}

void LogUpload::upload(const QString &dirPath, int days, const QString &token)
{
    qDebug() << "Iniciando o envio de logs, diretório: " << dirPath;
    QDir dir(dirPath);
    if (!dir.exists()) {
        qWarning() << "Diretório de logs não encontrado: " << dirPath;
        return;
    }
    // The first day counts too: 0 days takes today's file, 1 day takes yesterday's as well.
    // Widening to 64 bits before the minus keeps the negation from overflowing.
    const QDate firstDay = QDate::currentDate().addDays(-qint64(days));
    const QStringList names = dir.entryList({QStringLiteral("logFile.*.log")}, QDir::Files, QDir::NoSort);
    qDebug() << "Arquivos encontrados no diretório de logs: " << names;

    static const QRegularExpression pattern(QStringLiteral("logFile\\.(\\d{4}-\\d{2}-\\d{2})\\.log"));
    QStringList selected;
    QDate newest;
    for (const QString &name : names) {
        qDebug() << "fileName: " << name;
        const auto match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        const QDate date = QDate::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd"));
        // The pattern checks digits only, so a name with month 13 gets this far and is refused
        // here as an invalid date.
        if (!date.isValid() || date < firstDay)
            continue;
        selected << dir.absoluteFilePath(name);
        // The names come unsorted, so the newest date is tracked along the way; it later names the
        // uploaded file.
        if (!newest.isValid() || date > newest)
            newest = date;
    }
    if (selected.isEmpty()) {
        qWarning() << "Nenhum log encontrado no intervalo de" << days << "dias.";
        return;
    }

    // A private temporary file: the logs may name the user's certificates.
    auto *merged = new QTemporaryFile(QDir::tempPath() + QStringLiteral("/merged_logs.XXXXXX.log"));
    if (!merged->open()) {
        qWarning() << "Erro ao criar o arquivo temporário de logs.";
        delete merged;
        return;
    }
    // A log that cannot be opened is skipped and the rest still go. Its heading is written only
    // after the open succeeds, so a skipped file leaves no empty section.
    for (const QString &path : selected) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            qWarning() << "Erro ao abrir o arquivo:" << path;
            continue;
        }
        merged->write("=== LOG FILE: " + QFileInfo(path).fileName().toUtf8() + " ===\n");
        merged->write(file.readAll());
        merged->write("\n\n");
    }
    merged->flush();
    // Writing leaves the position at the end of the file; the body has to be read from the start.
    // On failure, deleting the object also removes the file from disk.
    if (!merged->seek(0)) {
        qWarning() << "Erro ao abrir o arquivo temporário:" << merged->fileName();
        delete merged;
        return;
    }

    Config *config = Config::instance();
    if (!m_manager)
        m_manager = new QNetworkAccessManager(this);
    QNetworkRequest request(QUrl(config->host() + QStringLiteral("/zep/maintenance/upload_log")));
    request.setRawHeader("token", token.toUtf8());

    const QString fileName = config->getMachineId() + QLatin1Char('-') + newest.toString(QStringLiteral("yyyy-MM-dd"))
                             + QStringLiteral(".txt");
    // Sent once: a connection lost before the answer is a failed upload, not a second one.
    SingleSendBody *body = SingleSendBody::formData(
        QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(fileName).toUtf8(), merged, request);
    QNetworkReply *reply = SingleSendBody::post(m_manager, request, body);
    // Set before control returns to the event loop, so the answer's first signals are already
    // watched. An answer over the limit is aborted, which also ends in the finished handler below.
    AnswerBound::watch(reply, AnswerBound::kJson);
    connect(reply, &QNetworkReply::finished, this, [this, reply]() {
        const ServiceAnswer answer = ServiceAnswer::fromReply(reply);
        // Only 200 to 299 without a network error counts as sent; a 404 is a complete answer but
        // still a failed upload.
        const bool sent = !answer.networkError && answer.httpCode >= 200 && answer.httpCode < 300;
        if (!sent) {
            qWarning() << "Erro ao enviar logs:"
                       << (answer.networkError ? answer.errorText : QStringLiteral("HTTP %1").arg(answer.httpCode));
        }
        Utils::instance()->showWarning(sent ? QStringLiteral("Arquivos de logs enviados com sucesso")
                                            : QStringLiteral("Erro ao enviar arquivos de logs"),
                                       !sent, QStringLiteral("Envio de log"), nullptr, nullptr, nullptr, true,
                                       QStringLiteral("Ok"), QStringLiteral("Cancelar"));
        emit logsUploaded(sent);
        // The reply is the sender of the signal being handled, so it must not be deleted directly
        // here.
        reply->deleteLater();
    });
}
