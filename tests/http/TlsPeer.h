#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <memory>

// What a TlsPeer does on one connection, step by step. Without a close() or hold() at the
// end the connection is closed (FIN, no close_notify) once the steps are done; a step that
// fails (the client went away, OpenSSL refused) ends the connection the same way.
class TlsScript {
public:
    enum class Version { Tls12, Tls13 };
    // How far the server's first flight gets before the peer stops sending it.
    enum class Until {
        ServerHello, // the ServerHello record
        Certificate, // the record holding the certificate message (encrypted in TLS 1.3)
    };

    struct Step {
        enum class Do {
            ReadHello,    // wait for the client's first record, in plain bytes
            SendPlain,    // bytes on the socket as they stand
            Handshake,    // the whole handshake
            HandshakeTo,  // the handshake until a point of the server's flight, then no further
            ReadRequest,  // decrypt until a request head is complete
            Send,         // encrypt bytes and send the records, the last one maybe cut
            Renegotiate,  // TLS 1.2: HelloRequest, and the new handshake the client starts;
                          // with a chain and key in bytes, a full one with that certificate
            HelloRequest, // TLS 1.2: HelloRequest only; what the client answers is left unread
            KeyUpdate,    // TLS 1.3: KeyUpdate messages asking the client to update too
            KeyUpdates,   // TLS 1.3: KeyUpdate messages, as fast as they go, for a while
            Close,        // FIN now, no close_notify
            Reset,        // RST now
            Abandon,      // close the socket: FIN now, and RST to whatever the client sends
            Hold,         // keep the connection open and silent until the peer ends
        };
        Do what;
        QByteArray bytes;
        Until until = Until::ServerHello;
        int count = 0; // HandshakeTo: bytes of the last record sent, -1 all; Send: bytes
                       // dropped from the end, 0 none; KeyUpdate: messages; KeyUpdates: ms
    };

    TlsScript& version(Version version);
    // The certificate chain (PEM, the server's certificate first) and its key.
    TlsScript& certificate(const QString& chainFile, const QString& keyFile);

    TlsScript& readHello();
    TlsScript& sendPlain(const QByteArray& bytes);
    TlsScript& handshake();
    // cutTo: send only that many bytes of the record where the flight stops (header
    // included); -1 the whole record.
    TlsScript& handshakeTo(Until until, int cutTo = -1);
    TlsScript& readRequest();
    // dropFromEnd: that many bytes at the end of the records are never sent.
    TlsScript& send(const QByteArray& bytes, int dropFromEnd = 0);
    TlsScript& renegotiate();
    // The new handshake in full, the server showing another certificate in it.
    TlsScript& renegotiateAs(const QString& chainFile, const QString& keyFile);
    TlsScript& helloRequest();
    TlsScript& keyUpdate(int times = 1);
    TlsScript& keyUpdatesFor(int ms);
    TlsScript& close();
    TlsScript& reset();
    TlsScript& abandon();
    TlsScript& hold();

    Version protocol() const { return m_version; }
    const QString& chainFile() const { return m_chainFile; }
    const QString& keyFile() const { return m_keyFile; }
    const QList<Step>& steps() const { return m_steps; }

private:
    Version m_version = Version::Tls13;
    QString m_chainFile;
    QString m_keyFile;
    QList<Step> m_steps;
};
Q_DECLARE_METATYPE(TlsScript)

// A TLS server on 127.0.0.1 that misbehaves as scripted, for tests of the client. OpenSSL
// runs its side of the connection over memory buffers, so that every byte it would send
// can be held back, cut short or replaced before it reaches the socket. It serves on a
// thread of its own (the client under test blocks the thread it runs on), one connection
// after the other: each by the next script given, and with the scripts used up as a good
// server does, answering every request with goodReply() until the client closes.
class TlsPeer {
public:
    // The certificate chain and key of the good server, and of scripts that name none.
    TlsPeer(const QString& chainFile, const QString& keyFile);
    ~TlsPeer();
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    quint16 port() const;
    void enqueue(const TlsScript& script);

    int connectionCount() const;
    // What happened on each connection, for a failure's message: steps done, where a step
    // failed and why.
    QStringList log() const;

    // A 200 reply with a body of goodBody().
    static QByteArray goodReply();
    static QByteArray goodBody();
    // goodReply() cut in two inside the body.
    static QByteArray goodReplyStart();
    static QByteArray goodReplyRest();

private:
    struct State;
    std::unique_ptr<State> d;
};
