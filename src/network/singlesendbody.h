#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// A request body that the network layer cannot rewind. A POST is not
// idempotent: when the connection is lost after the service received it,
// Qt would send it again with any body it can reset (a byte array, a
// multipart form); with this one it reports the loss instead
// (QNetworkReply::ContentReSendError), so a request reaches the service at
// most once. The parts are streamed in order as the network layer asks.
class SingleSendBody : public QIODevice
{
    Q_OBJECT
public:
    explicit SingleSendBody(const QByteArray &bytes = QByteArray(), QObject *parent = nullptr);

    void append(const QByteArray &bytes);
    // Read from its current position to its end; owned by the body from now on.
    void append(QIODevice *device);
    // The bytes of all parts, sent as the Content-Length.
    qint64 length() const;

    // A multipart/form-data body of one part: the given Content-Disposition,
    // no content type, the device's bytes. Sets the request's content type.
    static SingleSendBody *formData(const QByteArray &contentDisposition, QIODevice *content, QNetworkRequest &request);
    // Sends the body with its length and without buffering (which would make
    // it resendable); the body belongs to the reply.
    static QNetworkReply *post(QNetworkAccessManager *manager, QNetworkRequest request, SingleSendBody *body);

    bool isSequential() const override { return true; }
    bool seek(qint64) override { return false; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    struct Part
    {
        QByteArray bytes;
        QIODevice *device = nullptr;
        qint64 size = 0;
        qint64 left = 0;
    };
    QList<Part> m_parts;
    int m_current = 0;
    qint64 m_offset = 0; // into the current part's bytes
};
