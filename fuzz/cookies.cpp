// The cookie store fed arbitrary Set-Cookie lines, requests, clock changes and dates. It is
// checked against a plain model of the same rules (a list searched from end to end, with
// a use count per cookie) after every step: the same cookies in the same order of use, the
// same Cookie line for every request, the bounds kept. Every line sent is the applying
// pairs joined by "; " with no control character; every parsed cookie is well formed; and
// parseDate agrees with Qt's calendar for dates written as servers write them.
//
// Input: steps, one per line; the first byte of a line says what it does (see the switch
// below), a line of any other kind is stored as a Set-Cookie value. "\n" written out in a
// stored value stands for a line break within it. A first line starting with 'L' sets small
// bounds, so that inputs of a few lines reach them.
#include "core/net/CookieJar.h"
#include "fuzz/FuzzSupport.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QTimeZone>

#include <algorithm>
#include <map>

namespace {

using Cookie = CookieJar::Cookie;

const QByteArray Hosts[] = {"www.example.com", "example.com", "img.example.com", "WWW.Example.COM",
                            "a.b.example.com", "example.org", "127.0.0.1",       "[::1]",
                            "localhost",       "com",         "1.2.3.4.5",       "example.com."};
const QByteArray Paths[] = {"/",          "/complete/search", "/complete", "",
                            "/complete/", "/x/y/z",           "/compl",    "/complete/search/x"};
constexpr qint64 Start = 1800000000;
// What one input may ask for, so that no input costs more than some milliseconds: longer
// sequences find nothing that shorter ones do not.
constexpr qsizetype MaxSteps = 200;
constexpr int MaxGenerated = 600;

template <typename T, size_t N> const T& pick(const T (&table)[N], char c) {
    return table[static_cast<unsigned char>(c) % N];
}

// Independent readings of the matching rules (RFC 6265, 5.1.3 and 5.1.4).
bool isIp(const QByteArray& host) {
    if (host.contains(':') || host.startsWith('['))
        return true;
    const QByteArrayList parts = host.split('.');
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](const QByteArray& part) {
               return std::all_of(part.begin(), part.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
           });
}

bool domainMatch(const QByteArray& host, const QByteArray& domain) {
    return host == domain || (!isIp(host) && host.endsWith("." + domain));
}

bool pathMatch(const QByteArray& request, const QByteArray& cookie) {
    return request == cookie ||
           (request.startsWith(cookie) && (cookie.endsWith('/') || request[cookie.size()] == '/'));
}

QByteArray lastTwoLabels(const QByteArray& domain) {
    int dots = 0;
    for (qsizetype i = domain.size(); i-- > 0;) {
        if (domain[i] == '.' && ++dots == 2)
            return domain.sliced(i + 1);
    }
    return domain;
}

bool expired(const Cookie& cookie, qint64 now) {
    return !cookie.session && cookie.expires <= now;
}

// The store as the rules say it: every cookie with the count of its last use, in maps
// ordered by that count, for the store and for each domain.
struct Model {
    struct Item {
        Cookie cookie;
        QByteArray bound;
        quint64 used = 0;
    };
    using ByUse = std::map<quint64, QByteArray>; // use count to key
    CookieJar::Limits limits;
    QHash<QByteArray, Item> items; // by name, domain and path
    ByUse byUse;
    QHash<QByteArray, ByUse> byUseInBound;
    quint64 clock = 0;
    quint64 created = 0;

    static QByteArray key(const Cookie& c) { return c.name + '\0' + c.domain + '\0' + c.path; }

    void use(Item& item, const QByteArray& k) {
        if (item.used != 0) {
            byUse.erase(item.used);
            byUseInBound[item.bound].erase(item.used);
        }
        item.used = ++clock;
        byUse[item.used] = k;
        byUseInBound[item.bound][item.used] = k;
    }

    void erase(const QByteArray& k) {
        const auto it = items.find(k);
        byUse.erase(it->used);
        ByUse& inBound = byUseInBound[it->bound];
        inBound.erase(it->used);
        if (inBound.empty())
            byUseInBound.remove(it->bound);
        items.erase(it);
    }

    void insert(Cookie cookie, qint64 now) {
        const QByteArray k = key(cookie);
        const auto same = items.find(k);
        if (same != items.end()) {
            if (expired(cookie, now)) {
                erase(k);
            } else {
                cookie.created = same->cookie.created;
                same->cookie = cookie;
                use(*same, k);
            }
            return;
        }
        if (expired(cookie, now))
            return;
        cookie.created = created++;
        const QByteArray bound = lastTwoLabels(cookie.domain);
        use(*items.insert(k, {cookie, bound, 0}), k);
        if (qsizetype(byUseInBound[bound].size()) > limits.perDomain)
            erase(byUseInBound[bound].begin()->second);
        if (items.size() > limits.total)
            erase(byUse.begin()->second);
        const auto inBound = byUseInBound.constFind(bound);
        FUZZ_CHECK(inBound == byUseInBound.cend() || inBound->size() <= size_t(limits.perDomain),
                   Shown(bound));
    }

    QByteArray line(const QByteArray& host, const QByteArray& path, bool tls, qint64 now) {
        const QByteArray lower = host.toLower();
        QList<QByteArray> found;
        for (auto it = items.cbegin(); it != items.cend(); ++it) {
            const Cookie& c = it->cookie;
            if ((c.secure && !tls) || expired(c, now) ||
                !(c.hostOnly ? lower == c.domain : domainMatch(lower, c.domain)) ||
                !pathMatch(path, c.path))
                continue;
            found.append(it.key());
        }
        std::sort(found.begin(), found.end(), [&](const QByteArray& a, const QByteArray& b) {
            const Cookie& x = items[a].cookie;
            const Cookie& y = items[b].cookie;
            return x.path.size() != y.path.size() ? x.path.size() > y.path.size()
                                                  : x.created < y.created;
        });
        QByteArrayList pairs;
        for (const QByteArray& k : found) {
            Item& item = items[k];
            pairs.append(item.cookie.name + '=' + item.cookie.value);
            use(item, k);
        }
        return pairs.join("; ");
    }

    void dropExpired(qint64 now) {
        QByteArrayList gone;
        for (auto it = items.cbegin(); it != items.cend(); ++it) {
            if (expired(it->cookie, now))
                gone.append(it.key());
        }
        for (const QByteArray& k : gone)
            erase(k);
    }

    void clear() {
        items.clear();
        byUse.clear();
        byUseInBound.clear();
    }
};

QString describe(const Cookie& c) {
    return Shown(
        c.name + '=' + c.value + " domain=" + c.domain + " path=" + c.path +
        (c.hostOnly ? " host-only" : "") + (c.secure ? " secure" : "") +
        (c.session ? QByteArray(" session") : " expires=" + QByteArray::number(c.expires)));
}

bool sameFields(const Cookie& a, const Cookie& b) {
    return a.name == b.name && a.value == b.value && a.domain == b.domain && a.path == b.path &&
           a.hostOnly == b.hostOnly && a.secure == b.secure && a.session == b.session &&
           (a.session || a.expires == b.expires) && a.created == b.created;
}

// The whole store against the model; with more cookies (where comparing everything after
// every step would make the target crawl) only after bulk steps and at the end.
void checkStore(const CookieJar& jar, const Model& model, bool whole = false) {
    FUZZ_CHECK(
        jar.size() == model.items.size() && jar.size() <= model.limits.total,
        QStringLiteral("%1 stored, the model has %2").arg(jar.size()).arg(model.items.size()));
    if (jar.size() > 32 && !whole)
        return;
    const QList<Cookie> actual = jar.cookies();
    FUZZ_CHECK(jar.size() == actual.size(), QString::number(actual.size()));
    auto expected = model.byUse.cbegin();
    for (qsizetype i = 0; i < actual.size(); ++i, ++expected) {
        const Cookie& cookie = model.items[expected->second].cookie;
        FUZZ_CHECK(sameFields(actual[i], cookie),
                   QStringLiteral("at %1 of use: ").arg(i) + describe(actual[i]) +
                       QStringLiteral(", the model has ") + describe(cookie));
    }
}

bool isControl(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
}

bool blank(char c) {
    return c == ' ' || c == '\t';
}

// What parse gives must be a cookie that can go out as "name=value" and come back apart.
void checkParsed(const Cookie& c, const QByteArray& line, const QByteArray& host, int limit) {
    FUZZ_CHECK(line.size() <= limit + 1, Shown(line.left(100))); // a final CR is dropped
    FUZZ_CHECK(!c.name.isEmpty(), Shown(line));
    for (const QByteArray* part : {&c.name, &c.value}) {
        FUZZ_CHECK(!part->contains(';') && !std::any_of(part->begin(), part->end(), isControl),
                   describe(c));
        FUZZ_CHECK(part->isEmpty() || (!blank(part->front()) && !blank(part->back())), describe(c));
    }
    FUZZ_CHECK(!c.name.contains('='), describe(c));
    FUZZ_CHECK(c.path.startsWith('/'), describe(c));
    FUZZ_CHECK(c.domain == c.domain.toLower() && !c.domain.startsWith('.'), describe(c));
    const QByteArray lower = host.toLower();
    FUZZ_CHECK(c.hostOnly ? c.domain == lower
                          : domainMatch(lower, c.domain) && c.domain.contains('.'),
               describe(c) + QStringLiteral(" from ") + Shown(host));
}

// A request's line: the applying pairs joined by "; ", nothing else.
void checkLine(const QByteArray& line, const QByteArray& expected,
               const CookieJar::Limits& limits) {
    FUZZ_CHECK(line == expected,
               Shown(line) + QStringLiteral(" but the model sends ") + Shown(expected));
    if (line.isEmpty())
        return;
    FUZZ_CHECK(!std::any_of(line.begin(), line.end(), isControl), Shown(line));
    const QByteArrayList pairs = line.split(';');
    FUZZ_CHECK(pairs.size() <= limits.perDomain, QString::number(pairs.size()));
    FUZZ_CHECK(line.size() <= qsizetype(pairs.size()) * (limits.cookieBytes + 2), Shown(line));
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        const QByteArray& pair = pairs[i];
        FUZZ_CHECK(i == 0 || pair.startsWith(' '), Shown(line));
        const QByteArray trimmedPair = i == 0 ? pair : pair.mid(1);
        FUZZ_CHECK(trimmedPair.indexOf('=') > 0, Shown(line));
    }
}

QByteArray twoDigits(int n) {
    return QByteArray::number(n).rightJustified(2, '0');
}

// A date written as servers write it, and what Qt's calendar makes of it.
void checkDate(const uint8_t* data, size_t size) {
    uint8_t b[8] = {};
    std::copy(data, data + std::min<size_t>(size, 8), b);
    const int year = 1601 + (b[0] << 8 | b[1]) % 8399;
    const int month = 1 + b[2] % 12;
    const int day = 1 + b[3] % 31;
    const int hour = b[4] % 25;
    const int minute = b[5] % 61;
    const int second = b[6] % 61;
    const int form = b[7] % 3;
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const longDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                           "Friday", "Saturday", "Sunday"};
    const QDate date(year, month, day);
    // A day past the month's end gets a weekday all the same; it must be refused anyway.
    const int weekday = date.isValid() ? date.dayOfWeek() - 1 : b[3] % 7;
    const QByteArray time = twoDigits(hour) + ':' + twoDigits(minute) + ':' + twoDigits(second);
    QByteArray text;
    int readYear = year;
    if (form == 0) {
        text = QByteArray(days[weekday]) + ", " + twoDigits(day) + ' ' + months[month - 1] + ' ' +
               QByteArray::number(year) + ' ' + time + " GMT";
    } else if (form == 1) {
        // Two-digit years stand for 1970 to 2069.
        readYear = 1970 + (year - 1601) % 100;
        text = QByteArray(longDays[weekday]) + ", " + twoDigits(day) + '-' + months[month - 1] +
               '-' + twoDigits(readYear % 100) + ' ' + time + " GMT";
    } else {
        text = QByteArray(days[weekday]) + ' ' + months[month - 1] + ' ' +
               QByteArray::number(day).rightJustified(2, ' ') + ' ' + time + ' ' +
               QByteArray::number(year);
    }
    const QDate readDate(readYear, month, day);
    const bool valid = readDate.isValid() && hour < 24 && minute < 60 && second < 60;
    qint64 parsed = 0;
    const bool ok = CookieJar::parseDate(text, &parsed);
    FUZZ_CHECK(ok == valid,
               Shown(text) + (ok ? QStringLiteral(" read") : QStringLiteral(" refused")));
    if (!valid)
        return;
    const qint64 expected =
        QDateTime(readDate, QTime(hour, minute, second), QTimeZone::utc()).toSecsSinceEpoch();
    FUZZ_CHECK(parsed == expected,
               Shown(text) + QStringLiteral(": %1, not %2").arg(parsed).arg(expected));

    // The same date as an Expires attribute.
    const std::optional<Cookie> cookie =
        CookieJar::parse("a=1; Expires=" + text, "example.com", "/", Start);
    FUZZ_CHECK(cookie && !cookie->session && cookie->expires == expected, Shown(text));
}

// Any text parseDate reads is a date of 1601 to 9999 that it reads again the same when
// written in the first form.
void checkAnyDate(const QByteArray& text) {
    qint64 parsed = 0;
    if (!CookieJar::parseDate(text, &parsed))
        return;
    FUZZ_CHECK(parsed >= -11644473600 && parsed <= 253402300799,
               Shown(text) + QStringLiteral(": %1").arg(parsed));
    const QDateTime when = QDateTime::fromSecsSinceEpoch(parsed, QTimeZone::utc());
    const QByteArray again =
        when.toString(QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
    qint64 reparsed = 0;
    FUZZ_CHECK(CookieJar::parseDate(again, &reparsed) && reparsed == parsed,
               Shown(text) + QStringLiteral(" -> ") + Shown(again));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QByteArrayList steps = input.split('\n');

    CookieJar::Limits limits;
    if (!steps.isEmpty() && steps.first().startsWith('L')) {
        const QByteArray first = steps.takeFirst() + QByteArray(3, '\0');
        limits.perDomain = 1 + static_cast<unsigned char>(first[1]) % 60;
        limits.total = 1 + static_cast<unsigned char>(first[2]) * 12;
        limits.cookieBytes = 16 + static_cast<unsigned char>(first[3]) * 16;
    }
    CookieJar jar(limits);
    Model model;
    model.limits = limits;
    qint64 now = Start;

    const auto store = [&](const QByteArray& value, const QByteArray& host,
                           const QByteArray& path) {
        jar.store(value, host, path, now);
        for (const QByteArray& line : value.split('\n')) {
            if (std::optional<Cookie> cookie =
                    CookieJar::parse(line, host, path, now, limits.cookieBytes)) {
                checkParsed(*cookie, line, host, limits.cookieBytes);
                model.insert(*cookie, now);
            }
        }
        checkStore(jar, model);
    };

    int generated = 0;
    for (const QByteArray& step : std::as_const(steps).first(qMin(steps.size(), MaxSteps))) {
        const QByteArray rest = step.mid(1);
        const char a = rest.size() > 0 ? rest[0] : '\0';
        const char b = rest.size() > 1 ? rest[1] : '\0';
        const char c = rest.size() > 2 ? rest[2] : '\0';
        switch (step.isEmpty() ? '\0' : step[0]) {
        case 'S': { // S host path value
            QByteArray value = rest.mid(2);
            value.replace("\\n", "\n");
            store(value, pick(Hosts, a), pick(Paths, b));
            break;
        }
        case 'R': { // R host path tls: a request
            const QByteArray& host = pick(Hosts, a);
            const QByteArray& path = pick(Paths, b);
            const bool tls = c & 1;
            const QByteArray expected = model.line(host, path, tls, now);
            checkLine(jar.cookieLine(host, path, tls, now), expected, limits);
            checkStore(jar, model);
            break;
        }
        case 'T': { // T seconds: the clock moves on (or back)
            bool ok = false;
            const qint64 seconds = rest.left(10).toLongLong(&ok);
            now += ok ? seconds : static_cast<unsigned char>(a) * 3600;
            break;
        }
        case 'D':
            jar.dropExpired(now);
            model.dropExpired(now);
            checkStore(jar, model);
            break;
        case 'G': { // G kind spread count suffix: many cookies from many hosts
            const int hosts = 1 + static_cast<unsigned char>(b) % 100;
            const int count =
                qMin((static_cast<unsigned char>(c) & 0x3F) * 4, MaxGenerated - generated);
            generated += count;
            const QByteArray suffix = rest.mid(3);
            for (int i = 0; i < count; ++i) {
                // Hosts of one domain, or each a domain of its own.
                const QByteArray host = "h" + QByteArray::number(i % hosts) + (a & 8 ? '.' : '-') +
                                        QByteArray::number(a & 7) + ".test";
                const QByteArray value = "g" + QByteArray::number(i) + suffix; // a line
                jar.store(value, host, "/", now);
                FUZZ_CHECK(jar.size() <= limits.total, QString::number(jar.size()));
                if (std::optional<Cookie> cookie =
                        CookieJar::parse(value, host, "/", now, limits.cookieBytes))
                    model.insert(*cookie, now);
            }
            checkStore(jar, model, true);
            break;
        }
        case 'C':
            jar.clear();
            model.clear();
            checkStore(jar, model);
            break;
        case 'P':
            checkAnyDate(rest);
            break;
        case 'Q':
            checkDate(reinterpret_cast<const uint8_t*>(rest.constData()), size_t(rest.size()));
            break;
        default:
            store(step, Hosts[0], Paths[1]);
            break;
        }
    }
    checkStore(jar, model, true);
    return 0;
}
