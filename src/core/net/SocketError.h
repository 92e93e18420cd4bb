#pragma once

#include <QString>

#include <array>
#include <string_view>

// The network errors as users of the program know them from Windows: every failure of
// resolving, connecting, sending or receiving is reported as "Socket Error # N" CR LF and
// the Windows Sockets text for N. This is the one table of those numbers and texts.
enum class SocketError : int {
    Interrupted = 10004,
    AccessDenied = 10013,
    NetworkDown = 10050,
    NetworkUnreachable = 10051,
    NetworkReset = 10052,
    ConnectionAborted = 10053,
    ConnectionReset = 10054,
    NoBufferSpace = 10055,
    TimedOut = 10060,
    ConnectionRefused = 10061,
    HostDown = 10064,
    HostUnreachable = 10065,
    HostNotFound = 11001,
    // Name resolution that may work when tried again, failed for good, or found no
    // address; Windows gives these no text.
    TryAgain = 11002,
    NoRecovery = 11003,
    NoData = 11004,
};

struct SocketErrorEntry {
    SocketError error;
    std::string_view text;
};

inline constexpr std::array<SocketErrorEntry, 13> SocketErrorTable{{
    {SocketError::Interrupted, "Interrupted system call."},
    {SocketError::AccessDenied, "Access denied."},
    {SocketError::NetworkDown, "Network is down."},
    {SocketError::NetworkUnreachable, "Network is unreachable."},
    {SocketError::NetworkReset, "Net dropped connection or reset."},
    {SocketError::ConnectionAborted, "Software caused connection abort."},
    {SocketError::ConnectionReset, "Connection reset by peer."},
    {SocketError::NoBufferSpace, "No buffer space available."},
    {SocketError::TimedOut, "Connection timed out."},
    {SocketError::ConnectionRefused, "Connection refused."},
    {SocketError::HostDown, "Host is down."},
    {SocketError::HostUnreachable, "No route to host."},
    {SocketError::HostNotFound, "Host not found."},
}};

namespace Sockets {

// The Windows Sockets text of a number; empty for numbers Windows gives none.
constexpr std::string_view ErrorText(int code) {
    for (const auto& entry : SocketErrorTable) {
        if (static_cast<int>(entry.error) == code)
            return entry.text;
    }
    return {};
}

// "Socket Error # N" CR LF and the text of N.
QString ErrorMessage(SocketError error);

// The number for an errno value left by a socket call: its Windows Sockets counterpart,
// else 10000 + errno.
SocketError ErrorForErrno(int err);
// The message for such an errno value; one without a counterpart has the system's
// English text.
QString ErrorMessageForErrno(int err);

// The number and the message for a getaddrinfo() result; err is errno, used for
// EAI_SYSTEM.
SocketError ErrorForAddrInfo(int result, int err);
QString ErrorMessageForAddrInfo(int result, int err);

} // namespace Sockets
