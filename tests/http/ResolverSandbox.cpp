#include "ResolverSandbox.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Everything the child may do after fork(): write a line to the parent and leave.
[[noreturn]] void report(int fd, const QByteArray& line) {
    qsizetype written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + written, size_t(line.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    ::_exit(0);
}

[[noreturn]] void refuse(int fd, const char* step) {
    report(fd, QByteArray("!") + step + ": " + std::strerror(errno));
}

bool writeFile(const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto length = ssize_t(std::strlen(text));
    const bool ok = ::write(fd, text, size_t(length)) == length;
    ::close(fd);
    return ok;
}

// Network and mount namespaces; as an unprivileged user, in a user namespace of its own.
bool enterNamespaces() {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) == 0)
        return true;
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0)
        return false;
    const std::string uidMap = "0 " + std::to_string(uid) + " 1";
    const std::string gidMap = "0 " + std::to_string(gid) + " 1";
    return writeFile("/proc/self/setgroups", "deny") &&
           writeFile("/proc/self/uid_map", uidMap.c_str()) &&
           writeFile("/proc/self/gid_map", gidMap.c_str());
}

bool loopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}

bool bindOver(const QByteArray& source, const char* target) {
    struct stat st {};
    if (::stat(target, &st) != 0)
        return errno == ENOENT; // nothing there to stand in for
    return ::mount(source.constData(), target, nullptr, MS_BIND, nullptr) == 0;
}

// The answer to one query: its header and question, no records, the code asked for.
QByteArray answerTo(const char* query, ssize_t size, int code) {
    if (size < 12)
        return {};
    ssize_t end = 12;
    while (end < size && query[end] != 0)
        end += 1 + static_cast<unsigned char>(query[end]);
    end += 1 + 4; // the root label, type and class
    if (end > size)
        return {};
    QByteArray answer(query, end);
    answer[2] = char(0x80 | (query[2] & 0x01)); // a response, recursion desired as asked
    answer[3] = char(0x80 | code);              // recursion available, the code
    for (int i = 6; i < 12; ++i)                // no answer, authority or additional records
        answer[i] = 0;
    return answer;
}

[[noreturn]] void serveDns(int fd, ResolverSandbox::Answer answer) {
    for (;;) {
        char query[512];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n =
            ::recvfrom(fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0 || answer == ResolverSandbox::Answer::Silent)
            continue;
        const int code = answer == ResolverSandbox::Answer::ServerFailure ? 2 : 3;
        const QByteArray reply = answerTo(query, n, code);
        if (!reply.isEmpty())
            ::sendto(fd, reply.constData(), size_t(reply.size()), 0,
                     reinterpret_cast<sockaddr*>(&from), length);
    }
}

[[noreturn]] void child(int out, const QByteArray& dir, ResolverSandbox::Answer answer,
                        const std::function<QString()>& body) {
    if (!enterNamespaces())
        refuse(out, "unshare");
    if (!loopbackUp())
        refuse(out, "loopback");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        refuse(out, "mount");
    if (!bindOver(dir + "/resolv.conf", "/etc/resolv.conf") ||
        !bindOver(dir + "/nsswitch.conf", "/etc/nsswitch.conf") ||
        !bindOver(dir + "/empty", "/etc/hosts"))
        refuse(out, "bind");
    // A name service cache would answer from outside the namespaces.
    for (const char* cache : {"/run/nscd", "/run/systemd/resolve"}) {
        struct stat st {};
        if (::stat(cache, &st) == 0 && ::mount("none", cache, "tmpfs", 0, nullptr) != 0)
            refuse(out, "tmpfs");
    }

    const int dns = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (dns < 0 || ::bind(dns, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        refuse(out, "dns");
    std::thread([dns, answer] { serveDns(dns, answer); }).detach();

    report(out, body().toUtf8());
}

} // namespace

bool ResolverSandbox::Run(Answer answer, const std::function<QString()>& body, QString* result,
                          QString* error) {
    QTemporaryDir dir;
    if (!dir.isValid()) {
        *error = dir.errorString();
        return false;
    }
    // The silent server must outlast every time-out a test sets.
    for (const auto& [name, text] :
         {std::pair{"resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n"},
          std::pair{"nsswitch.conf", "hosts: dns\n"}, std::pair{"empty", ""}}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != qint64(std::strlen(text))) {
            *error = file.errorString();
            return false;
        }
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        child(ends[1], QFile::encodeName(dir.path()), answer, body);
    }
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    QByteArray line;
    for (;;) {
        pollfd watched{ends[0], POLLIN, 0};
        if (::poll(&watched, 1, 60000) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        line.append(buffer, n);
    }
    ::close(ends[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (line.isEmpty()) {
        *error = QStringLiteral("the sandbox did not report");
        return false;
    }
    if (line.startsWith('!')) {
        *error = QString::fromUtf8(line.mid(1));
        return false;
    }
    *result = QString::fromUtf8(line);
    return true;
}
