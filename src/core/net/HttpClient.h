#pragma once

#include <QObject>
#include <QString>

#include <memory>

class HttpConnector;
class StopSignal;

// Minimal HTTP/1.1 client for the suggestion service: one GET per call, one kept-alive
// connection, cookies in memory. Every failure is thrown as HttpFailure, with the message
// the user sees and its kind. See HttpClient.cpp for the exchange rules.
//
// It blocks the calling thread and processes no events. It makes no retries and follows
// no redirects. By default it has no time-out of its own and nothing stops it; a caller
// that runs unattended sets both.
class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // GETs the URL ("http://host[:port]/path?query", or "https://" for TLS, where the
    // server's certificate must be valid for the host) and returns the body as text.
    QString Get(const QString& url);

    // Replaces how connections are opened; closes the open one. Null restores the default.
    void setConnector(std::unique_ptr<HttpConnector> connector);

    // The certificate authorities TLS trusts: a PEM file; empty for the system's store.
    // Closes the open connection.
    void setCaFile(const QString& path);

    // Bounds connecting (name resolution included), the TLS handshake, sending, and every
    // wait for reply bytes, each to this many milliseconds; a step that takes longer fails
    // with HttpFailure TimedOut. Negative, the default: no time-out.
    void setTimeout(int milliseconds);
    // While set, raising it stops a request in flight: it fails with HttpFailure Stopped.
    // The signal must outlive the client or be unset. Null, the default: nothing stops it.
    void setStopSignal(const StopSignal* stop);
    // A successful reply whose server closed the connection before the body of its
    // Content-Length was complete fails with HttpFailure BodyCutShort instead of giving the
    // bytes that came. Off by default.
    void setShortBodyFails(bool fails);

    // Whether a connection is open that the next request could go out on.
    bool isConnected() const;
    // Connections opened so far.
    int connectionCount() const;

    void clearCookies();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
