#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>

#include <list>
#include <optional>

// The cookies of one HTTP client, in memory only, after the rules browsers follow
// (RFC 6265): a cookie is sent to the host that set it, or with a Domain attribute to every
// host within that domain; to request paths at or below its path; over plain connections
// only without Secure; and until it expires. Times are seconds since 1970 in UTC, passed in
// so that expiry can be tested.
//
// The store is bounded as browsers bound it, so that a service setting a new cookie with
// every reply cannot make it, or the Cookie line of later requests, grow without end: at
// most 50 cookies per domain and 3,000 in all, each at most 4,096 bytes; beyond that the
// cookie least recently stored or sent goes first. "Per domain" is per the last two labels
// of the cookie's domain (without a list of public suffixes): every cookie that one request
// can carry has the same two as the host, so a request carries at most 50.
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

    static constexpr int MaxPerDomain = 50;
    static constexpr int MaxCookies = 3000;
    static constexpr int MaxCookieBytes = 4096; // of a Set-Cookie line: name, value, attributes

    struct Limits {
        int perDomain = MaxPerDomain;
        int total = MaxCookies;
        int cookieBytes = MaxCookieBytes;
    };

    CookieJar() = default;
    // Other bounds than the browsers' least, for tests that need small ones.
    explicit CookieJar(Limits limits) : limits(limits) {}
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    // Stores what one Set-Cookie or Set-Cookie2 value sets, for a reply from host to a
    // request for path (without query). Cookies the host may not set are ignored; a cookie
    // set again with the same name, domain and path replaces the stored one, and an expired
    // one removes it. Every stored cookie counts as used.
    void store(const QByteArray& setCookie, const QByteArray& host, const QByteArray& path,
               qint64 now);

    void dropExpired(qint64 now);

    // The Cookie header value for a request: every applying cookie as name=value, joined by
    // "; ", longer paths first, then in the order they were first stored. Empty if none.
    // The cookies sent count as used, in that order.
    QByteArray cookieLine(const QByteArray& host, const QByteArray& path, bool tls, qint64 now);

    void clear();
    qsizetype size() const { return byKey.size(); }
    // Every stored cookie, least recently used first.
    QList<Cookie> cookies() const;

    // The cookie one line of a Set-Cookie value sets (several cookies in one value come on
    // lines of their own), or none: no name, a line over cookieBytes or with a control
    // character other than tab (as browsers refuse them), a domain the host may not set.
    // An expired result removes a stored cookie of its name, domain and path.
    static std::optional<Cookie> parse(QByteArrayView line, const QByteArray& host,
                                       const QByteArray& path, qint64 now,
                                       int cookieBytes = MaxCookieBytes);

    // What the per-domain bound counts a cookie's domain under.
    static QByteArray boundDomain(const QByteArray& domain);

    // The cookie-date of an Expires attribute as seconds since 1970 UTC; false if it is no
    // date. Every format servers send is read: "Sun, 06 Nov 1994 08:49:37 GMT",
    // "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994".
    static bool parseDate(QByteArrayView text, qint64* secondsSinceEpoch);

private:
    // Each cookie sits in two lists by use, least recent first: the store's (the order of
    // the list itself) and its domain's (linked through the entries). Moving a cookie to
    // the end of both, and dropping the first, cost the same for any number of cookies.
    struct Entry;
    using Entries = std::list<Entry>;
    struct Entry {
        Cookie cookie;
        Entries::iterator self;
        QByteArray key; // name, domain and path
        QByteArray boundKey;
        Entry* domainPrevious = nullptr;
        Entry* domainNext = nullptr;
    };
    struct Domain {
        Entry* first = nullptr;
        Entry* last = nullptr;
        int count = 0;
    };

    void insert(Cookie cookie, qint64 now);
    void touch(Entry* entry);
    void remove(Entry* entry);
    static void linkLast(Domain& domain, Entry* entry);
    static void unlink(Domain& domain, Entry* entry);

    Limits limits;
    Entries byUse;
    QHash<QByteArray, Entry*> byKey;
    QHash<QByteArray, Domain> domains;
    quint64 stored = 0;
};
