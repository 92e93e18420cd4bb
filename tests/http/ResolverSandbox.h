#pragma once

#include <QString>

#include <functional>

// Real name resolution that never leaves the machine: body runs in a child process with
// network and mount namespaces of its own, where /etc/resolv.conf names a DNS server on
// the namespace's own loopback (the only interface there) and the name service asks DNS
// alone. The server answers every query as told.
class ResolverSandbox {
public:
    enum class Answer {
        Silent,        // never answers
        ServerFailure, // SERVFAIL: a failure that may pass
        NoSuchName,    // NXDOMAIN: the name does not exist
    };

    // What body returned, computed in the child. False with the reason in *error when the
    // sandbox cannot be made here (no namespaces), or the child did not report.
    static bool Run(Answer answer, const std::function<QString()>& body, QString* result,
                    QString* error);
};
