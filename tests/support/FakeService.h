#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// A scripted HTTP service on 127.0.0.1 for tests. It serves on a thread of its own with
// plain sockets, because the client under test blocks the thread it runs on and processes
// no events. Every request head that arrives is recorded; each is answered by the next
// entry of the script (one queue across all connections). With the script used up it
// answers "HTTP/1.1 500 Unscripted" and closes, so a test notices.
class FakeService {
public:
    // What happens to the connection once an answer has been sent.
    enum class Ending {
        KeepOpen, // wait for the next request
        Close,    // orderly close (FIN)
        Reset,    // abortive close (RST)
        Hold,     // ignore the connection from now on, keep it open until destruction
    };

    // A part of an answer, sent with one send and followed by a pause.
    struct Piece {
        QByteArray bytes;
        int pauseAfterMs = 0;
    };

    FakeService();
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    quint16 port() const;
    QString hostAndPort() const;                          // "127.0.0.1:PORT"
    QString url(const QString& pathAndQuery = "/") const; // "http://127.0.0.1:PORT/..."

    // Scripts the answer to the next request that arrives.
    void enqueue(const QByteArray& rawReply, bool closeAfter = false);
    void enqueueClose(); // close without answering
    void enqueueReset(); // reset without answering
    void enqueueHold();  // never answer
    void enqueuePieces(const QList<Piece>& pieces, Ending ending = Ending::KeepOpen);

    QList<QByteArray> requests() const; // raw request heads, empty line included, in order
    int connectionCount() const;        // connections accepted so far
    int scriptLeft() const;             // scripted answers not used yet
    // Waits (without processing events) until at least count requests have arrived.
    bool waitForRequests(int count, int timeoutMs = 5000) const;

    // "HTTP/1.1 STATUS REASON", the extra header lines, Content-Length, the body.
    static QByteArray reply(int status, const QByteArray& reason, const QByteArray& body,
                            const QList<QByteArray>& extraHeaderLines = {});
    // The suggestion service's toolbar XML for the given suggestions, UTF-8.
    static QByteArray toolbarXml(const QStringList& suggestions);
    // A 200 reply carrying toolbarXml() as "text/xml; charset=UTF-8".
    static QByteArray toolbarReply(const QStringList& suggestions);
    // The same reply with the texts as they stand, quotes included: the extraction takes
    // the attribute text without decoding it.
    static QByteArray rawToolbarReply(const QStringList& suggestions);

private:
    struct State;
    std::unique_ptr<State> d;
};
