#include "batch/map/MapPage.h"

#include "batch/map/MapPageFiles.h"
#include "core/files/LineFile.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <QLocale>

namespace MapPage {

namespace {

struct Text {
    const char* key;
    const char* german;
    const char* english;
};

// The page's own texts; {0}, {1} are filled in by the script.
constexpr Text Texts[] = {
    {"heading", "Keyword-Karte", "Keyword map"},
    {"titleSeeds", "Keyword-Karte: ", "Keyword map: "},
    {"summary", "%1 Seeds · %2 Abfragen · %3 eindeutige Vorschläge",
     "%1 seeds · %2 queries · %3 unique suggestions"},
    {"filter", "Filter", "Filter"},
    {"filterHint", "Filtern, z. B. „fur“ findet „für“", "Filter, e.g. \"fur\" finds \"für\""},
    {"count", "{0} von {1} Vorschlägen", "{0} of {1} suggestions"},
    {"copy", "Sichtbare kopieren", "Copy visible"},
    {"copied", "{0} Vorschläge kopiert", "{0} suggestions copied"},
    {"copyFailed", "Kopieren war nicht möglich", "Copying was not possible"},
    {"downloadCsv", "CSV herunterladen", "Download CSV"},
    {"downloadJsonl", "JSONL herunterladen", "Download JSONL"},
    {"downloaded", "{0} Zeilen heruntergeladen", "{0} rows downloaded"},
    {"fileName", "keyword-karte", "keyword-map"},
    {"views", "Ansichten", "Views"},
    {"wheels", "Räder", "Wheels"},
    {"tree", "Baum", "Tree"},
    {"table", "Tabelle", "Table"},
    {"seeds", "Seeds", "Seeds"},
    {"seedIndex", "Alle {0} Seeds", "All {0} seeds"},
    {"legend",
     "Je Seed ein Rad: innen die Gruppen, dann die Modifikatoren, außen die Vorschläge. "
     "Schriftgröße: unter wie vielen Abfragen ein Vorschlag kam; Schriftstärke: sein bester "
     "Rang. Zeigen oder fokussieren zeigt den Weg. Pfeiltasten wechseln den Vorschlag.",
     "One wheel per seed: the sets inside, then the modifiers, the suggestions at the rim. "
     "Size: under how many queries a suggestion came back; weight: its best rank. Point at "
     "or focus a suggestion to see its path. Arrow keys move between suggestions."},
    {"treeHint",
     "Seed → Abfrage → Vorschläge → deren Vorschläge. Pfeiltasten bewegen, → und ← klappen "
     "auf und zu, Eingabe wechselt.",
     "Seed → query → suggestions → their suggestions. Arrow keys move, → and ← expand and "
     "collapse, Enter toggles."},
    {"noscript", "Rad, Baum und Tabelle dieser Seite brauchen JavaScript.",
     "The wheels, tree and table of this page need JavaScript."},
    {"empty", "Die Eingabe enthält keine Abfragen.", "The input holds no queries."},
    {"emptySeed", "(leer)", "(empty)"},
    {"noSuggestions", "Keine Vorschläge", "No suggestions"},
    {"seedMeta", "{0} Vorschläge", "{0} suggestions"},
    {"queryMeta", "{0} Vorschläge", "{0} suggestions"},
    {"occurrence", "Rang {0} · {1}×", "rank {0} · {1}×"},
    {"wheelOf", "Rad für {0}", "Wheel for {0}"},
    {"moreOnWheel", "+{0} weitere Vorschläge in Baum und Tabelle",
     "+{0} more suggestions in the tree and the table"},
    {"pathHead", "{0}× gekommen, bester Rang {1}", "came back {0}×, best rank {1}"},
    {"morePaths", "+{0} weitere Wege", "+{0} more paths"},
    {"level", "Ebene {0}", "Level {0}"},
    {"printFilter", "Filter „{0}“: {1}", "Filter \"{0}\": {1}"},
    {"set.direct", "Direkt", "Direct"},
    {"set.questions", "Fragen", "Questions"},
    {"set.prepositions", "Präpositionen", "Prepositions"},
    {"set.comparisons", "Vergleiche", "Comparisons"},
    {"set.az", "Alphabet", "Alphabet"},
    {"set.custom", "Eigene", "Custom"},
    {"set.further", "weitere Ebenen", "Further levels"},
    {"col.0", "Vorschlag", "Suggestion"},
    {"col.1", "Seed", "Seed"},
    {"col.2", "Gruppe", "Set"},
    {"col.3", "Modifikator", "Modifier"},
    {"col.4", "Ebene", "Depth"},
    {"col.5", "Bester Rang", "Best rank"},
    {"col.6", "Anzahl", "Count"},
};

QString text(QByteArrayView key, Language language) {
    for (const Text& t : Texts) {
        if (key == t.key)
            return QString::fromUtf8(language == Language::English ? t.english : t.german);
    }
    return QString();
}

void appendUtf8(QByteArray& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

void appendEscape(QByteArray& out, char16_t u) {
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    out += hex[(u >> 12) & 0xF];
    out += hex[(u >> 8) & 0xF];
    out += hex[(u >> 4) & 0xF];
    out += hex[u & 0xF];
}

// A JSON string that is safe inside the data block: no "<", ">" or "&" stands in it as it
// is, so nothing in a text can end the block or open markup; lone surrogates stay escaped,
// and so does U+FEFF, which some JSON readers drop at the start of a string.
void appendJson(QByteArray& out, const QString& text) {
    out += '"';
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i];
        switch (u) {
        case u'"':
            out += "\\\"";
            continue;
        case u'\\':
            out += "\\\\";
            continue;
        case u'\n':
            out += "\\n";
            continue;
        case u'\r':
            out += "\\r";
            continue;
        case u'\t':
            out += "\\t";
            continue;
        case u'<':
        case u'>':
        case u'&':
        case 0x2028:
        case 0x2029:
        case 0xFEFF:
            appendEscape(out, u);
            continue;
        default:
            break;
        }
        if (u < 0x20) {
            appendEscape(out, u);
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            appendUtf8(out, QChar::surrogateToUcs4(u, p[i + 1]));
            ++i;
        } else if (QChar::isSurrogate(u)) {
            appendEscape(out, u);
        } else {
            appendUtf8(out, u);
        }
    }
    out += '"';
}

// A suggestion where it comes first, under query: most suggestions go on from their query,
// so such a one is U+0001 and the rest; a text that itself begins with U+0001 or U+0002 is
// U+0002 and the text.
void appendSuggestion(QByteArray& out, const QString& text, const QString& query) {
    if (query.size() >= 2 && text.size() > query.size() && text.startsWith(query)) {
        appendJson(out, QString(QChar(0x01)) + QStringView(text).sliced(query.size()).toString());
        return;
    }
    if (!text.isEmpty() && (text[0] == QChar(0x01) || text[0] == QChar(0x02))) {
        appendJson(out, QString(QChar(0x02)) + text);
        return;
    }
    appendJson(out, text);
}

void appendNumber(QByteArray& out, qsizetype n) {
    out += QByteArray::number(n);
}

// Text for the page's markup: every character that could open or end markup or an
// attribute is a reference; control characters would be parse errors and become spaces.
QByteArray html(const QString& text) {
    QByteArray out;
    out.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        switch (u) {
        case u'&':
            out += "&amp;";
            break;
        case u'<':
            out += "&lt;";
            break;
        case u'>':
            out += "&gt;";
            break;
        case u'"':
            out += "&quot;";
            break;
        case u'\'':
            out += "&#39;";
            break;
        default:
            if (u < 0x20 || (u >= 0x7F && u < 0xA0)) {
                out += ' ';
            } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() &&
                       text[i + 1].isLowSurrogate()) {
                appendUtf8(out, QChar::surrogateToUcs4(u, text[i + 1].unicode()));
                ++i;
            } else if (QChar::isSurrogate(u)) {
                out += "\xEF\xBF\xBD";
            } else {
                appendUtf8(out, u);
            }
        }
    }
    return out;
}

QByteArray title(const MapModel& model, Language language) {
    QString shown = text("heading", language);
    if (!model.seeds().isEmpty()) {
        QStringList names;
        for (qsizetype i = 0; i < qMin<qsizetype>(3, model.seeds().size()); ++i)
            names.append(model.seeds()[i].text.left(60));
        shown = text("titleSeeds", language) + names.join(QStringLiteral(", "));
        if (model.seeds().size() > 3)
            shown += QStringLiteral(" …");
    }
    return html(shown);
}

QByteArray data(const MapModel& model, Language language) {
    QByteArray out;
    qsizetype estimate = 256;
    for (const MapModel::Suggestion& s : model.suggestions())
        estimate += s.text.size() + 8;
    for (const MapModel::Query& q : model.queries())
        estimate += q.text.size() + 40 + 6 * q.suggestions.size();
    out.reserve(estimate + estimate / 4);

    out += "{\"lang\":";
    appendJson(out, language == Language::English ? QStringLiteral("en") : QStringLiteral("de"));
    out += ",\"t\":{";
    bool first = true;
    for (const Text& t : Texts) {
        if (!first)
            out += ',';
        first = false;
        appendJson(out, QString::fromLatin1(t.key));
        out += ':';
        appendJson(out, QString::fromUtf8(language == Language::English ? t.english : t.german));
    }
    // Seeds with their sectors and spokes, in the wheel's order; which suggestion sits on
    // which spoke follows from the query it first came under.
    out += "},\"seeds\":[";
    for (qsizetype i = 0; i < model.seeds().size(); ++i) {
        const MapModel::Seed& seed = model.seeds()[i];
        out += i ? ",[" : "[";
        appendJson(out, seed.text);
        out += ",[";
        for (qsizetype k = 0; k < seed.sectors.size(); ++k) {
            const MapModel::Sector& sector = seed.sectors[k];
            out += k ? ",[" : "[";
            appendJson(out, sector.key);
            out += ",[";
            for (qsizetype j = 0; j < sector.spokes.size(); ++j) {
                if (j)
                    out += ',';
                appendJson(out, sector.spokes[j].modifier);
            }
            out += "]]";
        }
        out += "]]";
    }
    // The queries in the order asked, each with its suggestions by rank: a suggestion's
    // text where it comes first (see appendSuggestion), later its number; null where a
    // rank holds none.
    out += "],\"q\":[";
    int next = 0;
    for (qsizetype i = 0; i < model.queries().size(); ++i) {
        const MapModel::Query& q = model.queries()[i];
        out += i ? ",[" : "[";
        appendNumber(out, q.seed);
        out += ',';
        appendJson(out, q.set);
        out += ',';
        appendJson(out, q.modifier);
        out += ',';
        appendNumber(out, q.depth);
        out += ',';
        appendJson(out, q.text);
        out += ',';
        appendNumber(out, q.parent);
        out += ",[";
        int rank = 1;
        for (qsizetype k = 0; k < q.suggestions.size(); ++k) {
            for (; rank < q.ranks[k]; ++rank)
                out += "null,";
            const int s = q.suggestions[k];
            if (s == next) {
                appendSuggestion(out, model.suggestions()[s].text, q.text);
                ++next;
            } else {
                appendNumber(out, s);
            }
            ++rank;
            if (k + 1 < q.suggestions.size())
                out += ',';
        }
        out += "]]";
    }
    out += "]}";
    return out;
}

QByteArray hashSource(QByteArrayView bytes) {
    return "'sha256-" + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toBase64() +
           "'";
}

// The template's pieces: text, then the name of what goes between it and the next text.
struct Piece {
    QByteArrayView text;
    QByteArrayView name; // empty after the last text
};

const QList<Piece>& pieces() {
    static const QList<Piece> all = [] {
        QList<Piece> list;
        const QByteArrayView page = MapPageFiles::Html();
        qsizetype at = 0;
        for (;;) {
            const qsizetype open = page.indexOf("{{", at);
            if (open < 0) {
                list.append(Piece{page.sliced(at), {}});
                break;
            }
            const qsizetype close = page.indexOf("}}", open);
            list.append(Piece{page.sliced(at, open - at), page.sliced(open + 2, close - open - 2)});
            at = close + 2;
        }
        return list;
    }();
    return all;
}

} // namespace

QByteArrayView Script() {
    return MapPageFiles::Js();
}

QByteArrayView Style() {
    return MapPageFiles::Css();
}

QByteArray ContentSecurityPolicy() {
    static const QByteArray policy = "default-src 'none'; script-src " + hashSource(Script()) +
                                     "; style-src " + hashSource(Style()) +
                                     "; base-uri 'none'; form-action 'none'; "
                                     "require-trusted-types-for 'script'; trusted-types 'none'";
    return policy;
}

QByteArray Page(const MapModel& model, Language language) {
    const QByteArray json = data(model, language);
    QByteArray out;
    out.reserve(json.size() + Script().size() + Style().size() + 8192);
    for (const Piece& piece : pieces()) {
        out += piece.text;
        const QByteArrayView name = piece.name;
        if (name.isEmpty())
            continue;
        if (name == "lang")
            out += language == Language::English ? "en" : "de";
        else if (name == "csp")
            out += ContentSecurityPolicy();
        else if (name == "title")
            out += title(model, language);
        else if (name == "style")
            out += Style();
        else if (name == "script")
            out += Script();
        else if (name == "data")
            out += json;
        else if (name == "summary") {
            const QLocale locale(language == Language::English ? QLocale::English
                                                               : QLocale::German);
            out += html(text("summary", language)
                            .arg(locale.toString(model.seeds().size()),
                                 locale.toString(model.queries().size()),
                                 locale.toString(model.suggestions().size())));
        } else if (name.startsWith("t:"))
            out += html(text(name.sliced(2), language));
    }
    return out;
}

void Write(const QList<MapRows::QueryRow>& rows, Language language, QIODevice* out) {
    LineFile::WriteAll(*out, Page(MapModel(rows), language));
}

void WriteFromFile(const QByteArray& input, Language language, QIODevice* out) {
    Write(MapRows::Read(input), language, out);
}

} // namespace MapPage
