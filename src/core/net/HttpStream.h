#pragma once

#include <QtGlobal>

#include <memory>

class WaitLimit;

// The byte stream a request goes out on: a plain connected socket, or TLS on top of one.
// Every wait for it goes through the WaitLimit given. Every failure is thrown as
// HttpFailure.
class HttpStream {
public:
    virtual ~HttpStream() = default;
    virtual void sendAll(const char* data, qsizetype size, const WaitLimit& limit) = 0;
    // Up to size bytes, waiting until some come; 0 when the peer has closed the stream.
    virtual qsizetype receive(char* data, qsizetype size, const WaitLimit& limit) = 0;
    // The peer has closed or reset the stream, or sent bytes nobody asked for. Never waits.
    virtual bool spoiled() = 0;
};

namespace Sockets {

// A plain stream over the connected socket fd, which it takes over and closes.
std::unique_ptr<HttpStream> OpenStream(int fd);

// Sets fd to block, or not.
void SetBlocking(int fd, bool blocking);

// Whether fd has something to read (bytes, a close or an error), without waiting.
bool Readable(int fd);

} // namespace Sockets
