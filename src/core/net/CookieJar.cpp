#include "core/net/CookieJar.h"

#include <QList>

#include <algorithm>
#include <iterator>
#include <limits>

namespace {

constexpr qint64 Never = std::numeric_limits<qint64>::max();
constexpr qint64 LongAgo = std::numeric_limits<qint64>::min();

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// What browsers refuse in a Set-Cookie line: control characters other than tab.
bool isControl(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
}

QByteArrayView trimmed(QByteArrayView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.sliced(begin, end - begin);
}

bool isIpAddress(const QByteArray& host) {
    if (host.contains(':') || host.startsWith('['))
        return true;
    if (host.isEmpty())
        return false;
    int dots = 0;
    for (const char c : host) {
        if (c == '.')
            ++dots;
        else if (!isDigit(c))
            return false;
    }
    return dots == 3;
}

// host lies within domain: the same name, or a name ending in "." + domain.
bool domainMatches(const QByteArray& host, const QByteArray& domain) {
    if (host == domain)
        return true;
    return !isIpAddress(host) && host.size() > domain.size() && host.endsWith(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

bool pathMatches(const QByteArray& requestPath, const QByteArray& cookiePath) {
    if (!requestPath.startsWith(cookiePath))
        return false;
    return requestPath.size() == cookiePath.size() || cookiePath.endsWith('/') ||
           requestPath[cookiePath.size()] == '/';
}

// The directory of the request path: up to, not including, its last "/"; "/" at the top.
QByteArray defaultPath(const QByteArray& requestPath) {
    if (!requestPath.startsWith('/'))
        return "/";
    const qsizetype last = requestPath.lastIndexOf('/');
    return last <= 0 ? QByteArray("/") : requestPath.left(last);
}

// Max-Age: "-"? digits, else not a Max-Age at all.
bool parseMaxAge(QByteArrayView text, qint64 now, qint64* expires) {
    const bool negative = text.startsWith('-');
    const QByteArrayView digits = text.sliced(negative ? 1 : 0);
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), isDigit))
        return false;
    qint64 seconds = 0;
    for (const char c : digits) {
        if (seconds > (Never - 9) / 10) {
            seconds = Never;
            break;
        }
        seconds = seconds * 10 + (c - '0');
    }
    if (negative || seconds == 0)
        *expires = LongAgo;
    else
        *expires = now > 0 && seconds > Never - now ? Never : now + seconds;
    return true;
}

bool isDateDelimiter(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == 0x09 || (b >= 0x20 && b <= 0x2F) || (b >= 0x3B && b <= 0x40) ||
           (b >= 0x5B && b <= 0x60) || (b >= 0x7B && b <= 0x7E);
}

// 1 to maxDigits digits at the start of token, followed by nothing or a non-digit.
bool leadingNumber(QByteArrayView token, int minDigits, int maxDigits, int* value,
                   qsizetype* used = nullptr) {
    qsizetype n = 0;
    int number = 0;
    while (n < token.size() && isDigit(token[n])) {
        if (n == maxDigits)
            return false;
        number = number * 10 + (token[n] - '0');
        ++n;
    }
    if (n < minDigits)
        return false;
    *value = number;
    if (used)
        *used = n;
    return true;
}

bool parseTime(QByteArrayView token, int* hour, int* minute, int* second) {
    int* fields[] = {hour, minute, second};
    for (int i = 0; i < 3; ++i) {
        qsizetype used = 0;
        if (!leadingNumber(token, 1, 2, fields[i], &used))
            return false;
        token = token.sliced(used);
        if (i < 2) {
            if (token.isEmpty() || token[0] != ':')
                return false;
            token = token.sliced(1);
        }
    }
    return true;
}

int monthOf(QByteArrayView token) {
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    if (token.size() < 3)
        return 0;
    for (int i = 0; i < 12; ++i) {
        if (token.first(3).compare(months[i], Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    return 0;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
qint64 daysFromCivil(qint64 year, unsigned month, unsigned day) {
    year -= month <= 2;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<qint64>(dayOfEra) - 719468;
}

int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

bool CookieJar::parseDate(QByteArrayView text, qint64* secondsSinceEpoch) {
    bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    qsizetype at = 0;
    while (at < text.size()) {
        while (at < text.size() && isDateDelimiter(text[at]))
            ++at;
        const qsizetype begin = at;
        while (at < text.size() && !isDateDelimiter(text[at]))
            ++at;
        const QByteArrayView token = text.sliced(begin, at - begin);
        if (token.isEmpty())
            continue;
        if (!haveTime && parseTime(token, &hour, &minute, &second))
            haveTime = true;
        else if (!haveDay && leadingNumber(token, 1, 2, &day))
            haveDay = true;
        else if (!haveMonth && (month = monthOf(token)) != 0)
            haveMonth = true;
        else if (!haveYear && leadingNumber(token, 2, 4, &year))
            haveYear = true;
    }
    if (!haveTime || !haveDay || !haveMonth || !haveYear)
        return false;
    if (year >= 70 && year <= 99)
        year += 1900;
    else if (year >= 0 && year <= 69)
        year += 2000;
    if (year < 1601 || hour > 23 || minute > 59 || second > 59 || day < 1 ||
        day > daysInMonth(year, month))
        return false;
    *secondsSinceEpoch =
        daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

std::optional<CookieJar::Cookie> CookieJar::parse(QByteArrayView line, const QByteArray& host,
                                                  const QByteArray& path, qint64 now,
                                                  int cookieBytes) {
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.size() > cookieBytes || std::any_of(line.begin(), line.end(), isControl))
        return std::nullopt;
    const qsizetype semicolon = line.indexOf(';');
    const QByteArrayView pair = semicolon < 0 ? line : line.first(semicolon);
    const qsizetype equals = pair.indexOf('=');
    if (equals < 0)
        return std::nullopt;
    Cookie cookie;
    cookie.name = trimmed(pair.first(equals)).toByteArray();
    if (cookie.name.isEmpty())
        return std::nullopt;
    cookie.value = trimmed(pair.sliced(equals + 1)).toByteArray();

    QByteArrayView domain;
    bool haveMaxAge = false;
    qint64 maxAgeExpiry = 0;
    bool haveExpires = false;
    qint64 expiresAt = 0;
    QByteArrayView cookiePath;
    for (qsizetype at = semicolon; at >= 0;) {
        const qsizetype next = line.indexOf(';', at + 1);
        const QByteArrayView attribute =
            line.sliced(at + 1, (next < 0 ? line.size() : next) - at - 1);
        at = next;
        const qsizetype eq = attribute.indexOf('=');
        const QByteArrayView name = trimmed(eq < 0 ? attribute : attribute.first(eq));
        const QByteArrayView value = eq < 0 ? QByteArrayView() : trimmed(attribute.sliced(eq + 1));
        const auto is = [&name](const char* known) {
            return name.compare(known, Qt::CaseInsensitive) == 0;
        };
        if (is("expires")) {
            qint64 when = 0;
            if (parseDate(value, &when)) {
                haveExpires = true;
                expiresAt = when;
            }
        } else if (is("max-age")) {
            qint64 when = 0;
            if (parseMaxAge(value, now, &when)) {
                haveMaxAge = true;
                maxAgeExpiry = when;
            }
        } else if (is("domain")) {
            if (!value.isEmpty())
                domain = value.startsWith('.') ? value.sliced(1) : value;
        } else if (is("path")) {
            cookiePath = value.startsWith('/') ? value : QByteArrayView();
        } else if (is("secure")) {
            cookie.secure = true;
        }
    }
    cookie.path = cookiePath.isEmpty() ? defaultPath(path) : cookiePath.toByteArray();
    if (haveMaxAge || haveExpires) {
        cookie.session = false;
        cookie.expires = haveMaxAge ? maxAgeExpiry : expiresAt;
    }

    const QByteArray lowerHost = host.toLower();
    if (domain.isEmpty()) {
        cookie.hostOnly = true;
        cookie.domain = lowerHost;
    } else {
        cookie.domain = domain.toByteArray().toLower();
        if (!domainMatches(lowerHost, cookie.domain))
            return std::nullopt;
        // Without a list of public suffixes: a domain of one label ("com") only for the host
        // of that name, as its own cookie.
        cookie.hostOnly = !cookie.domain.contains('.') || isIpAddress(lowerHost);
        if (cookie.hostOnly && cookie.domain != lowerHost)
            return std::nullopt;
    }
    return cookie;
}

QByteArray CookieJar::boundDomain(const QByteArray& domain) {
    const qsizetype last = domain.lastIndexOf('.');
    const qsizetype before = last > 0 ? domain.lastIndexOf('.', last - 1) : -1;
    return before < 0 ? domain : domain.sliced(before + 1);
}

void CookieJar::store(const QByteArray& setCookie, const QByteArray& host, const QByteArray& path,
                      qint64 now) {
    const QByteArrayView value(setCookie);
    for (qsizetype at = 0; at <= value.size();) {
        qsizetype end = value.indexOf('\n', at);
        if (end < 0)
            end = value.size();
        if (std::optional<Cookie> cookie =
                parse(value.sliced(at, end - at), host, path, now, limits.cookieBytes))
            insert(std::move(*cookie), now);
        at = end + 1;
    }
}

void CookieJar::insert(Cookie cookie, qint64 now) {
    QByteArray key = cookie.name + '\0' + cookie.domain + '\0' + cookie.path;
    const bool expired = !cookie.session && cookie.expires <= now;
    if (Entry* const same = byKey.value(key)) {
        if (expired) {
            remove(same);
        } else {
            cookie.created = same->cookie.created;
            same->cookie = std::move(cookie);
            touch(same);
        }
        return;
    }
    if (expired)
        return;
    cookie.created = stored++;
    Entry& entry = byUse.emplace_back();
    entry.self = std::prev(byUse.end());
    entry.boundKey = boundDomain(cookie.domain);
    entry.cookie = std::move(cookie);
    byKey.insert(key, &entry);
    entry.key = std::move(key);
    Domain& domain = domains[entry.boundKey];
    linkLast(domain, &entry);
    // The new cookie is the one used last, so never the one to go.
    if (domain.count > limits.perDomain)
        remove(domain.first);
    if (byKey.size() > limits.total)
        remove(&byUse.front());
}

void CookieJar::linkLast(Domain& domain, Entry* entry) {
    entry->domainPrevious = domain.last;
    entry->domainNext = nullptr;
    (domain.last ? domain.last->domainNext : domain.first) = entry;
    domain.last = entry;
    ++domain.count;
}

void CookieJar::unlink(Domain& domain, Entry* entry) {
    (entry->domainPrevious ? entry->domainPrevious->domainNext : domain.first) = entry->domainNext;
    (entry->domainNext ? entry->domainNext->domainPrevious : domain.last) = entry->domainPrevious;
    entry->domainPrevious = entry->domainNext = nullptr;
    --domain.count;
}

void CookieJar::touch(Entry* entry) {
    byUse.splice(byUse.end(), byUse, entry->self);
    Domain& domain = domains[entry->boundKey];
    if (domain.last != entry) {
        unlink(domain, entry);
        linkLast(domain, entry);
    }
}

void CookieJar::remove(Entry* entry) {
    const auto domain = domains.find(entry->boundKey);
    unlink(*domain, entry);
    if (domain->count == 0)
        domains.erase(domain);
    byKey.remove(entry->key);
    byUse.erase(entry->self);
}

void CookieJar::dropExpired(qint64 now) {
    for (auto it = byUse.begin(); it != byUse.end();) {
        Entry& entry = *it++;
        if (!entry.cookie.session && entry.cookie.expires <= now)
            remove(&entry);
    }
}

void CookieJar::clear() {
    byKey.clear();
    domains.clear();
    byUse.clear();
}

QList<CookieJar::Cookie> CookieJar::cookies() const {
    QList<Cookie> all;
    all.reserve(qsizetype(byKey.size()));
    for (const Entry& entry : byUse)
        all.append(entry.cookie);
    return all;
}

QByteArray CookieJar::cookieLine(const QByteArray& host, const QByteArray& path, bool tls,
                                 qint64 now) {
    const QByteArray lowerHost = host.toLower();
    const auto domain = domains.constFind(boundDomain(lowerHost));
    if (domain == domains.constEnd())
        return {};
    QList<Entry*> applying;
    for (Entry* entry = domain->first; entry; entry = entry->domainNext) {
        const Cookie& cookie = entry->cookie;
        if (cookie.secure && !tls)
            continue;
        if (!cookie.session && cookie.expires <= now)
            continue;
        if (cookie.hostOnly ? lowerHost != cookie.domain : !domainMatches(lowerHost, cookie.domain))
            continue;
        if (!pathMatches(path, cookie.path))
            continue;
        applying.append(entry);
    }
    std::sort(applying.begin(), applying.end(), [](const Entry* a, const Entry* b) {
        if (a->cookie.path.size() != b->cookie.path.size())
            return a->cookie.path.size() > b->cookie.path.size();
        return a->cookie.created < b->cookie.created;
    });
    QByteArray line;
    for (Entry* entry : applying) {
        if (!line.isEmpty())
            line += "; ";
        line += entry->cookie.name + '=' + entry->cookie.value;
        touch(entry);
    }
    return line;
}
