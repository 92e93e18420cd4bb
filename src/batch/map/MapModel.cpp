#include "batch/map/MapModel.h"

#include "core/text/QueryKey.h"

#include <QHash>

namespace {

// The order of the sectors around a wheel; sets the map does not know follow the known
// ones, in the order they first appear, and the deeper levels come last.
int sectorRank(const QString& key) {
    static const QStringList order = {QString::fromUtf16(MapModel::DirectKey),
                                      QStringLiteral("questions"),
                                      QStringLiteral("prepositions"),
                                      QStringLiteral("comparisons"),
                                      QStringLiteral("az"),
                                      QStringLiteral("custom")};
    if (key == QString::fromUtf16(MapModel::FurtherKey))
        return 1000;
    const qsizetype at = order.indexOf(key);
    return at < 0 ? int(order.size()) : int(at);
}

} // namespace

QString MapModel::sectorKey(const Query& query) {
    if (query.depth > 0)
        return QString::fromUtf16(FurtherKey);
    if (query.set.isEmpty())
        return QString::fromUtf16(DirectKey);
    return query.set;
}

MapModel::MapModel(const QList<MapRows::QueryRow>& rows) {
    QHash<QString, int> seedIndex;
    // Per seed: the suggestion of each normalised text.
    QList<QHash<QString, int>> unique;
    m_queries.reserve(rows.size());

    for (const MapRows::QueryRow& row : rows) {
        auto found = seedIndex.constFind(row.seed);
        int seed = 0;
        if (found == seedIndex.cend()) {
            seed = int(m_seeds.size());
            seedIndex.insert(row.seed, seed);
            m_seeds.append(Seed{row.seed, {}, {}});
            unique.append(QHash<QString, int>());
        } else {
            seed = *found;
        }
        const int q = int(m_queries.size());
        Query query;
        query.seed = seed;
        query.set = row.depth > 0 ? QString() : row.set;
        query.modifier = query.set.isEmpty() ? QString() : row.modifier;
        query.depth = row.depth;
        query.text = row.query;
        if (row.depth > 0) {
            // The suggestion of an earlier query that this one was made of.
            const int parent = unique[seed].value(QueryKey::Of(row.parent), -1);
            if (parent >= 0) {
                query.parent = parent;
                if (m_suggestions[parent].asked < 0)
                    m_suggestions[parent].asked = q;
            }
        }
        for (qsizetype k = 0; k < row.suggestions.size(); ++k) {
            const QString& text = row.suggestions[k];
            if (text.isEmpty())
                continue;
            const int rank = int(k) + 1;
            const QString key = QueryKey::Of(text);
            auto at = unique[seed].constFind(key);
            int s = 0;
            if (at == unique[seed].cend()) {
                s = int(m_suggestions.size());
                unique[seed].insert(key, s);
                m_suggestions.append(Suggestion{text, seed, q, rank, {}, -1});
            } else {
                s = *at;
            }
            Suggestion& suggestion = m_suggestions[s];
            // Two spellings of one suggestion in the same reply count once.
            if (!suggestion.queries.isEmpty() && suggestion.queries.last() == q)
                continue;
            suggestion.queries.append(q);
            suggestion.bestRank = qMin(suggestion.bestRank, rank);
            query.suggestions.append(s);
            query.ranks.append(rank);
        }
        m_seeds[seed].queries.append(q);
        m_queries.append(std::move(query));
    }

    // Every suggestion sits once on its seed's wheel: under the first query it came under.
    for (Seed& seed : m_seeds) {
        QHash<QString, QHash<QString, int>> spokeIndex;
        for (const int q : std::as_const(seed.queries)) {
            const Query& query = m_queries[q];
            const QString key = sectorKey(query);
            auto sector = std::find_if(seed.sectors.begin(), seed.sectors.end(),
                                       [&](const Sector& s) { return s.key == key; });
            if (sector == seed.sectors.end()) {
                seed.sectors.append(Sector{key, {}});
                sector = seed.sectors.end() - 1;
            }
            const QString modifier =
                query.depth > 0 ? QString::number(query.depth) : query.modifier;
            QHash<QString, int>& spokes = spokeIndex[key];
            auto spoke = spokes.constFind(modifier);
            int at = 0;
            if (spoke == spokes.cend()) {
                at = int(sector->spokes.size());
                spokes.insert(modifier, at);
                sector->spokes.append(Spoke{modifier, {}});
            } else {
                at = *spoke;
            }
            for (const int s : query.suggestions) {
                if (m_suggestions[s].firstQuery == q)
                    sector->spokes[at].suggestions.append(s);
            }
        }
        std::stable_sort(
            seed.sectors.begin(), seed.sectors.end(),
            [](const Sector& a, const Sector& b) { return sectorRank(a.key) < sectorRank(b.key); });
        // The deeper levels in order of their depth.
        for (Sector& sector : seed.sectors) {
            if (sector.key != QString::fromUtf16(FurtherKey))
                continue;
            std::stable_sort(sector.spokes.begin(), sector.spokes.end(),
                             [](const Spoke& a, const Spoke& b) {
                                 return a.modifier.toInt() < b.modifier.toInt();
                             });
        }
    }
}

QStringList MapModel::chain(int q) const {
    QStringList way;
    // Each parent belongs to an earlier query, so the walk ends.
    for (int at = q; at >= 0;) {
        const Query& query = m_queries[at];
        way.prepend(query.text);
        if (query.depth == 0 || query.parent < 0) {
            if (!(query.depth == 0 && query.text == m_seeds[query.seed].text))
                way.prepend(m_seeds[query.seed].text);
            break;
        }
        at = m_suggestions[query.parent].firstQuery;
    }
    return way;
}

QList<QStringList> MapModel::paths(int s) const {
    QList<QStringList> all;
    for (const int q : m_suggestions[s].queries)
        all.append(chain(q) << m_suggestions[s].text);
    return all;
}
