#include "support/NginxServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char* const Nginx = "/usr/sbin/nginx";

// A port free at the moment; nginx may still lose it to another process, see start().
quint16 freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool accepts(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Temp path directives for the modules this nginx was built with; each would otherwise
// make nginx create its directory under /var/lib.
QByteArray tempPaths(const QString& dir) {
    QProcess version;
    version.setProcessChannelMode(QProcess::MergedChannels);
    version.start(Nginx, {"-V"});
    version.waitForFinished(10000);
    const QByteArray built = version.readAll();
    QByteArray directives = "client_body_temp_path " + dir.toUtf8() + "/temp/body;\n";
    for (const char* module : {"proxy", "fastcgi", "uwsgi", "scgi"}) {
        if (!built.contains("--without-http_" + QByteArray(module) + "_module"))
            directives +=
                QByteArray(module) + "_temp_path " + dir.toUtf8() + "/temp/" + module + ";\n";
    }
    return directives;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QString NginxServer::executable() {
    return QFileInfo(Nginx).isExecutable() ? Nginx : QString();
}

NginxServer::NginxServer() {
    QDir(m_dir.path()).mkpath("www");
    QDir(m_dir.path()).mkpath("temp");
}

NginxServer::~NginxServer() {
    stop();
}

bool NginxServer::start(const QByteArray& serverDirectives, QString* error, bool tls) {
    if (!m_dir.isValid()) {
        *error = "no temporary directory";
        return false;
    }
    const QString dir = m_dir.path();
    const QByteArray d = dir.toUtf8();
    const QByteArray paths = tempPaths(dir);
    // Another process may take the port between freePort() and nginx's bind: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freePort();
        QByteArray conf;
        if (::geteuid() == 0)
            conf += "user root;\n";
        conf += "daemon off;\nmaster_process off;\nworker_processes 1;\n";
        conf += "pid " + d + "/nginx.pid;\nerror_log " + d + "/error.log;\n";
        conf += "events { worker_connections 64; }\n";
        conf += "http {\n";
        conf += "default_type text/xml;\ncharset utf-8;\ncharset_types text/xml;\n";
        conf += "log_format fixture '$connection $connection_requests $status "
                "$body_bytes_sent $request_uri';\n";
        conf += "access_log " + d + "/access.log fixture;\n";
        conf += paths;
        conf += "keepalive_timeout 300s;\nkeepalive_requests 100000;\n";
        conf += "server {\nlisten 127.0.0.1:" + QByteArray::number(m_port) + (tls ? " ssl" : "") +
                ";\n";
        conf += "root " + d + "/www;\n" + serverDirectives + "\n}\n}\n";
        QFile file(dir + "/nginx.conf");
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(conf) < 0) {
            *error = "cannot write " + file.fileName();
            return false;
        }
        file.close();
        QFile::remove(dir + "/error.log");

        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(Nginx,
                        {"-p", dir + "/", "-c", dir + "/nginx.conf", "-e", dir + "/error.log"});
        if (!m_process.waitForStarted(10000)) {
            *error = "nginx does not start: " + m_process.errorString();
            return false;
        }
        const QDeadlineTimer deadline(10000);
        while (m_process.state() == QProcess::Running && !deadline.hasExpired() && !accepts(m_port))
            QThread::msleep(20);
        if (m_process.state() == QProcess::Running && !deadline.hasExpired())
            return true;
        stop();
        const QByteArray log = readFile(dir + "/error.log");
        *error = "nginx did not come up: " + QString::fromUtf8(log + m_process.readAll());
        if (!log.contains("Address already in use"))
            return false;
    }
    return false;
}

void NginxServer::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

QString NginxServer::root() const {
    return m_dir.path() + "/www";
}

QString NginxServer::url(const QString& pathAndQuery) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery);
}

QStringList NginxServer::accessLog() const {
    return QString::fromUtf8(readFile(m_dir.path() + "/access.log"))
        .split('\n', Qt::SkipEmptyParts);
}
