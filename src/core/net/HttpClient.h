#pragma once

#include <QObject>
#include <QString>

#include <memory>

class HttpConnector;

// Minimal HTTP/1.1 client for the suggestion service: one GET per call, one kept-alive
// connection, cookies in memory. Every failure is thrown as HttpFailure, with the message
// the user sees and its kind. See HttpClient.cpp for the exchange rules.
//
// It blocks the calling thread and processes no events. It has no time-out of its own,
// makes no retries and follows no redirects.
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

    // Whether a connection is open that the next request could go out on.
    bool isConnected() const;
    // Connections opened so far.
    int connectionCount() const;

    void clearCookies();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
