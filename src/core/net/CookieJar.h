#pragma once

#include <QByteArray>
#include <QHash>

// The cookies of one HTTP client, in memory only, after the rules browsers follow
// (RFC 6265): a cookie is sent to the host that set it, or with a Domain attribute to every
// host within that domain; to request paths at or below its path; over plain connections
// only without Secure; and until it expires. Times are seconds since 1970 in UTC, passed in
// so that expiry can be tested.
class CookieJar {
public:
    struct Cookie {
        QByteArray name;
        QByteArray value;
        QByteArray domain; // lower case, without a leading dot
        QByteArray path;
        bool hostOnly = true;
        bool secure = false;
        bool session = true; // no expiry: kept until the program ends
        qint64 expires = 0;  // when !session
        quint64 created = 0; // order of first storing; a replaced cookie keeps its place
    };

    // Stores what one Set-Cookie or Set-Cookie2 value sets, for a reply from host to a
    // request for path (without query). Cookies the host may not set are ignored; a cookie
    // set again with the same name, domain and path replaces the stored one, and an expired
    // one removes it.
    void store(const QByteArray& setCookie, const QByteArray& host, const QByteArray& path,
               qint64 now);

    void dropExpired(qint64 now);

    // The Cookie header value for a request: every applying cookie as name=value, joined by
    // "; ", longer paths first, then in the order they were first stored. Empty if none.
    QByteArray cookieLine(const QByteArray& host, const QByteArray& path, bool tls,
                          qint64 now) const;

    void clear() { cookies.clear(); }
    qsizetype size() const { return cookies.size(); }

    // The cookie-date of an Expires attribute as seconds since 1970 UTC; false if it is no
    // date. Every format servers send is read: "Sun, 06 Nov 1994 08:49:37 GMT",
    // "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994".
    static bool parseDate(const QByteArray& text, qint64* secondsSinceEpoch);

private:
    // By name, domain and path, so that a reply setting many cookies costs no more than
    // their number.
    QHash<QByteArray, Cookie> cookies;
    quint64 stored = 0;
};
