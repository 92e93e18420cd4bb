#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// nginx on a free loopback port, with its configuration, logs, pid file and temporary
// files in a directory of its own; it runs in the foreground as one process and is
// stopped on destruction. Files to serve go below root(). Text files are served as
// "text/xml; charset=utf-8". The access log has one line per request:
// "CONNECTION REQUEST-NUMBER-ON-IT STATUS BODY-BYTES URI".
class NginxServer {
public:
    static QString executable(); // empty when nginx is not installed

    NginxServer();
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // serverDirectives go into the server block. False with the reason in error. With
    // tls the port speaks TLS; the directives then name the certificate and its key.
    bool start(const QByteArray& serverDirectives, QString* error, bool tls = false);
    void stop();

    QString root() const;
    quint16 port() const { return m_port; }
    QString url(const QString& pathAndQuery) const;
    QStringList accessLog() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};
