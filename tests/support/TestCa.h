#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Certificate authorities and server certificates made with the openssl tool, in a
// directory of their own; nothing is installed anywhere.
class TestCa {
public:
    static bool available(); // the openssl tool is installed

    TestCa();

    // A self-signed authority: NAME.pem and NAME.key.
    bool makeAuthority(const QString& name, QString* error);
    // A server certificate NAME.pem with key NAME.key, issued by the authority, for the
    // subject alternative names (e.g. "DNS:host.test,IP:127.0.0.1"); expired ones ran
    // out in 2020.
    bool issue(const QString& name, const QString& authority, const QString& altNames, bool expired,
               QString* error);
    // count intermediate authorities PREFIX1.pem ... PREFIXcount.pem with their keys, each
    // issued by the one before, the first by the authority.
    bool makeIntermediates(const QString& prefix, const QString& authority, int count,
                           QString* error);

    QString path(const QString& file) const { return m_dir.path() + u'/' + file; }

private:
    bool run(const QStringList& arguments, QString* error);
    QTemporaryDir m_dir;
};
