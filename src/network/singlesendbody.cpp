/*
 * Streams a request body made of byte arrays and devices, forward and once. Each part counts down
 * its remaining bytes while m_current moves along the list; the part sizes stay fixed, so length
 * gives the full total even after reading has begun. formData builds a body of header, content and
 * closing boundary, and post hands a finished body to the network layer. Parts have to be appended
 * before post, which takes the Content-Length from them.
 */
#include "network/singlesendbody.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>

#include <cstring>

SingleSendBody::SingleSendBody(const QByteArray &bytes, QObject *parent) : QIODevice(parent)
{
    if (!bytes.isEmpty())
        append(bytes);
    // Unbuffered: the network layer keeps its own read buffer.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void SingleSendBody::append(const QByteArray &bytes)
{
    Part part;
    part.bytes = bytes;
    part.size = part.left = bytes.size();
    m_parts.append(part);
}

void SingleSendBody::append(QIODevice *device)
{
    device->setParent(this);
    Part part;
    part.device = device;
    // Measured once, at this moment: a device of 1000 bytes standing at 200 adds 800, and bytes it
    // gains later are not sent. The device has to be open and know its size.
    part.size = part.left = device->size() - device->pos();
    m_parts.append(part);
}

qint64 SingleSendBody::length() const
{
    qint64 total = 0;
    for (const Part &part : m_parts)
        total += part.size;
    return total;
}

qint64 SingleSendBody::bytesAvailable() const
{
    qint64 left = 0;
    for (int i = m_current; i < m_parts.size(); ++i)
        left += m_parts.at(i).left;
    return left + QIODevice::bytesAvailable();
}

qint64 SingleSendBody::readData(char *data, qint64 maxSize)
{
    qint64 done = 0;
    while (done < maxSize && m_current < m_parts.size()) {
        Part &part = m_parts[m_current];
        // Passes over used-up parts and empty ones alike. The offset counts within one part, so it
        // restarts with the next.
        if (part.left == 0) {
            ++m_current;
            m_offset = 0;
            continue;
        }
        // One call can span parts: with room for 10 and parts of 4 and 20 bytes, it copies 4,
        // moves on and copies 6, leaving 14.
        const qint64 wanted = qMin(maxSize - done, part.left);
        qint64 got = 0;
        if (part.device) {
            got = part.device->read(data + done, wanted);
            // A device that ends before its size: the body cannot be whole.
            if (got <= 0)
                return done > 0 ? done : -1;
        } else {
            std::memcpy(data + done, part.bytes.constData() + m_offset, size_t(wanted));
            m_offset += wanted;
            got = wanted;
        }
        part.left -= got;
        done += got;
    }
    // -1 at the end: a sequential device has no other way to say so.
    return done > 0 || maxSize == 0 ? done : -1;
}

SingleSendBody *SingleSendBody::formData(const QByteArray &contentDisposition, QIODevice *content,
                                         QNetworkRequest &request)
{
    // Twenty bytes fill five 32-bit words and become 28 Base64 characters, which with the 15 of
    // the prefix stay below the 70 that a boundary may have. The padding "=" is why the header
    // quotes the value.
    QByteArray random(20, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    const QByteArray boundary = "boundary_.oOo._" + random.toBase64(QByteArray::Base64UrlEncoding);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "multipart/form-data; boundary=\"" + boundary + '"');
    auto *body = new SingleSendBody("--" + boundary + "\r\nContent-Disposition: " + contentDisposition + "\r\n\r\n");
    body->append(content);
    body->append("\r\n--" + boundary + "--\r\n");
    return body;
}

QNetworkReply *SingleSendBody::post(QNetworkAccessManager *manager, QNetworkRequest request, SingleSendBody *body)
{
    // A sequential body cannot tell Qt its size, and sending it unbuffered requires the length
    // header. The request is a copy, so the caller's own is unchanged.
    request.setHeader(QNetworkRequest::ContentLengthHeader, body->length());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    QNetworkReply *reply = manager->post(request, body);
    body->setParent(reply);
    return reply;
}
