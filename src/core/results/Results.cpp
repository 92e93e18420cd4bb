#include "core/results/Results.h"

#include "core/files/LineFile.h"
#include "core/model/CellGrid.h"
#include "core/model/TextBox.h"
#include "core/results/Csv.h"

#include <clocale>
#include <ctime>
#include <cwchar>
#include <langinfo.h>
#include <locale.h>
#include <vector>

namespace {

// A locale object of its own, so that reading the date format changes no global or
// thread locale.
class TimeLocale {
public:
    TimeLocale() : m_locale(newlocale(LC_TIME_MASK, "", locale_t(nullptr))) {}
    ~TimeLocale() {
        if (m_locale)
            freelocale(m_locale);
    }
    TimeLocale(const TimeLocale&) = delete;
    TimeLocale& operator=(const TimeLocale&) = delete;

    // The C and POSIX locales carry no date format of the user's.
    bool isUserLocale() const {
        if (!m_locale)
            return false;
        const char* name = nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), m_locale);
        const QByteArray n(name ? name : "");
        return !(n.isEmpty() || n == "C" || n == "POSIX" || n.startsWith("C."));
    }

    // The wide forms of glibc read the locale's own texts, so the result does not depend
    // on the character set of the locale's name.
    QString format(const QDate& date) const {
        const auto* pattern = reinterpret_cast<const wchar_t*>(nl_langinfo_l(_NL_WD_FMT, m_locale));
        if (!pattern || !*pattern)
            return QString();
        std::tm tm{};
        tm.tm_year = date.year() - 1900;
        tm.tm_mon = date.month() - 1;
        tm.tm_mday = date.day();
        tm.tm_wday = date.dayOfWeek() % 7;
        tm.tm_yday = date.dayOfYear() - 1;
        std::vector<wchar_t> buffer(128);
        for (;;) {
            const std::size_t n = wcsftime_l(buffer.data(), buffer.size(), pattern, &tm, m_locale);
            if (n > 0 || buffer.size() >= 64 * 1024)
                return QString::fromWCharArray(buffer.data(), static_cast<qsizetype>(n));
            buffer.resize(buffer.size() * 4);
        }
    }

private:
    locale_t m_locale;
};

// m/d/yy: month and day without leading zeros, the year as two digits.
QString defaultDate(const QDate& date) {
    return QStringLiteral("%1/%2/%3")
        .arg(date.month())
        .arg(date.day())
        .arg((date.year() % 100 + 100) % 100, 2, 10, QChar(u'0'));
}

// The characters that never reach the export's file name from a date or a project name.
QString withoutSeparators(QString text) {
    for (const char16_t c : {u'.', u':', u'-', u'/'})
        text.remove(QChar(c));
    return text;
}

} // namespace

namespace Results {

QString DateText(const QDate& date) {
    const TimeLocale locale;
    return withoutSeparators(locale.isUserLocale() ? locale.format(date) : defaultDate(date));
}

QString NamePart(const QString& projectName) {
    return withoutSeparators(projectName).remove(u'"');
}

const QStringList& HeaderTexts() {
    static const QStringList headers = {
        QStringLiteral("Nummer"), QStringLiteral("Original-KW"), QStringLiteral("KW-1"),
        QStringLiteral("KW-2"),   QStringLiteral("KW-3"),        QStringLiteral("KW-4"),
        QStringLiteral("KW-5"),   QStringLiteral("KW-6"),        QStringLiteral("KW-7"),
        QStringLiteral("KW-8"),   QStringLiteral("KW-9"),        QStringLiteral("KW-10")};
    return headers;
}

QStringList KeywordRow(qsizetype number, const QString& keyword, const QStringList& suggestions) {
    QStringList row = {QString::number(number), keyword};
    row.reserve(HeaderTexts().size());
    for (qsizetype k = 0; row.size() < HeaderTexts().size(); ++k)
        row.append(k < suggestions.size() ? suggestions[k] : QString());
    return row;
}

void SaveGridToCsv(const CellGrid& grid, const QString& path) {
    LineFile::SaveWith(path, [&](QIODevice& device) {
        Csv::Writer writer(device);
        for (int r = 0; r < grid.rowCount(); ++r)
            writer.writeRow(grid.rowTexts(r));
        writer.flush();
    });
}

void ClearResults(CellGrid& grid) {
    const int n = grid.rowCount();
    for (int r = 0; r < n; ++r)
        grid.clearRow(r);
    grid.setRowCount(2);
}

void TransferSuggestions(const TextBox& collection, TextBox& keywords) {
    keywords.setText(collection.text());
}

} // namespace Results
