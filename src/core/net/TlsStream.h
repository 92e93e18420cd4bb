#pragma once

#include "core/net/HttpStream.h"

#include <QByteArray>
#include <QString>

#include <memory>

// What TLS checks a server against.
struct TlsSettings {
    // PEM file of the certificate authorities to trust; empty for the system's store.
    QString caFile;
};

// Shared setup of the TLS connections of one client.
class TlsContext;
class WaitLimit;

namespace Tls {

// TLS 1.2 or newer, the peer's certificate checked against the trusted authorities.
// Throws HttpFailure (Tls) when the authorities cannot be loaded.
std::shared_ptr<TlsContext> MakeContext(const TlsSettings& settings);

// Takes over the connected socket fd, sets it not to block, and runs the handshake with
// SNI for host and a check of the certificate for host (a name, or an IPv4 address); the
// handshake's waits go through limit. Throws HttpFailure when the handshake or the check
// fails; the socket is closed then.
std::unique_ptr<HttpStream> OpenStream(int fd, const QByteArray& host,
                                       const std::shared_ptr<TlsContext>& context,
                                       const WaitLimit& limit);

} // namespace Tls
