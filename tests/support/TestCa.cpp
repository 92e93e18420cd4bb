#include "support/TestCa.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QString stamp(const QDateTime& at) {
    return at.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")) + u'Z';
}

} // namespace

bool TestCa::available() {
    return !QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty();
}

TestCa::TestCa() = default;

bool TestCa::run(const QStringList& arguments, QString* error) {
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.setWorkingDirectory(m_dir.path());
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl %1: %2")
                     .arg(arguments.join(u' '), QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}

bool TestCa::makeAuthority(const QString& name, QString* error) {
    return run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", path(name + ".key"), "-out", path(name + ".pem"), "-days",
                "30", "-subj", "/CN=" + name},
               error);
}

bool TestCa::issue(const QString& name, const QString& authority, const QString& altNames,
                   bool expired, QString* error) {
    const QByteArray dir = m_dir.path().toUtf8();
    const QByteArray config = "[ca]\ndefault_ca = test\n[test]\ndatabase = " + dir +
                              "/index.txt\nnew_certs_dir = " + dir + "\nserial = " + dir +
                              "/serial\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
                              "[any]\ncommonName = supplied\n";
    if (!QFile::exists(path("serial")) &&
        !(writeFile(path("serial"), "1000\n") && writeFile(path("index.txt"), "")))
        return false;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString start = expired ? QStringLiteral("20200101000000Z") : stamp(now.addDays(-1));
    const QString end = expired ? QStringLiteral("20200201000000Z") : stamp(now.addDays(2));
    return writeFile(path("ca.cnf"), config) &&
           writeFile(path(name + ".ext"), "subjectAltName = " + altNames.toUtf8() + "\n") &&
           run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", path(name + ".key"), "-out", path(name + ".csr"), "-subj",
                "/CN=" + name},
               error) &&
           run({"ca", "-batch", "-config", path("ca.cnf"), "-cert", path(authority + ".pem"),
                "-keyfile", path(authority + ".key"), "-in", path(name + ".csr"), "-out",
                path(name + ".pem"), "-startdate", start, "-enddate", end, "-extfile",
                path(name + ".ext"), "-notext"},
               error);
}

bool TestCa::makeIntermediates(const QString& prefix, const QString& authority, int count,
                               QString* error) {
    if (!writeFile(path("intermediate.cnf"), "[req]\ndistinguished_name = dn\n[dn]\n"
                                             "[authority]\nbasicConstraints = critical,CA:TRUE\n"
                                             "keyUsage = critical,keyCertSign\n"
                                             "subjectKeyIdentifier = hash\n"
                                             "authorityKeyIdentifier = keyid\n"))
        return false;
    QString issuer = authority;
    for (int i = 1; i <= count; ++i) {
        const QString name = prefix + QString::number(i);
        if (!run({"req",
                  "-x509",
                  "-config",
                  path("intermediate.cnf"),
                  "-extensions",
                  "authority",
                  "-newkey",
                  "ec",
                  "-pkeyopt",
                  "ec_paramgen_curve:prime256v1",
                  "-nodes",
                  "-keyout",
                  path(name + ".key"),
                  "-out",
                  path(name + ".pem"),
                  "-days",
                  "30",
                  "-subj",
                  "/CN=" + name,
                  "-CA",
                  path(issuer + ".pem"),
                  "-CAkey",
                  path(issuer + ".key")},
                 error))
            return false;
        issuer = name;
    }
    return true;
}
