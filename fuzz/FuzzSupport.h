#pragma once

#include "core/net/HttpConnector.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

// What the fuzz targets share: a failed check aborts with what was expected, so that
// libFuzzer keeps the input as a crash.
[[noreturn]] void FuzzFail(const char* check, const char* file, int line, const QString& detail);

#define FUZZ_CHECK(condition, detail)                                                              \
    do {                                                                                           \
        if (!(condition))                                                                          \
            FuzzFail(#condition, __FILE__, __LINE__, (detail));                                    \
    } while (false)

// Text from fuzz bytes in one of three ways, so that every kind of character turns up:
// UTF-8 (invalid sequences become U+FFFD), one character per byte, or raw UTF-16 code
// units (lone surrogates and NUL included).
enum class TextForm { Utf8, Latin1, Utf16 };
QString TextFromBytes(const uint8_t* data, size_t size, TextForm form);
// The first byte chooses the form, the rest is the text.
QString TextFromInput(const uint8_t* data, size_t size);

// Splits the input at every occurrence of the separator, at most maxParts pieces.
QList<QByteArray> SplitInput(const QByteArray& input, const QByteArray& separator, int maxParts);

// A private folder for files, in memory where the system offers one: the writes end with
// fsync, which on a disk would make every input cost milliseconds.
QString ScratchDir();

// A printable form of a text for failure reports.
QString Shown(const QString& text);
QString Shown(const QByteArray& bytes);

// Hands out one end of a socket pair per connection; the other end already holds the
// next scripted reply and is shut down for writing, so the client always meets the end
// of its input. Once the replies are used up it fails like a refused connection.
class SocketPairConnector : public HttpConnector {
public:
    explicit SocketPairConnector(QList<QByteArray> replies);
    ~SocketPairConnector() override;
    SocketPairConnector(const SocketPairConnector&) = delete;
    SocketPairConnector& operator=(const SocketPairConnector&) = delete;

    int connectTo(const QByteArray& host, quint16 port, const WaitLimit& limit) override;

    int opened() const { return int(m_peers.size()); }
    bool exhausted() const { return m_exhausted; }
    // Everything the client has sent on connection i so far.
    QByteArray sent(int i);

private:
    QList<QByteArray> m_replies;
    std::vector<int> m_peers;
    std::vector<QByteArray> m_sent;
    bool m_exhausted = false;
};
