#pragma once

#include "batch/map/MapRows.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the keyword map shows, built from the queries of an output: per seed its sectors
// (one per modifier set, the seed's own suggestions and the deeper levels), the spokes of
// a sector (one per modifier, or per level), and every unique suggestion with how often it
// came back, its best rank and the paths that led to it.
class MapModel {
public:
    // Sector keys: a set's name as the output gives it, or one of these two.
    static constexpr const char16_t* DirectKey = u"direct";
    static constexpr const char16_t* FurtherKey = u"further";

    struct Query {
        int seed = 0;
        QString set;
        QString modifier;
        int depth = 0;
        QString text;
        int parent = -1;        // the suggestion this query was made of, -1 at depth 0
        QList<int> suggestions; // unique suggestions in rank order
        QList<int> ranks;       // their ranks (1 = first), beside them
    };

    struct Suggestion {
        QString text; // as it came first
        int seed = 0;
        int firstQuery = 0;
        int bestRank = 0;
        QList<int> queries; // every query it came under, in order
        int asked = -1;     // the query made of it at the next level, -1 if none
        int count() const { return int(queries.size()); }
    };

    struct Spoke {
        QString modifier;       // the modifier; for the deeper levels the level as a number
        QList<int> suggestions; // the suggestions placed here (each under its first query)
    };

    struct Sector {
        QString key;
        QList<Spoke> spokes;
    };

    struct Seed {
        QString text;
        QList<int> queries;
        QList<Sector> sectors;
    };

    explicit MapModel(const QList<MapRows::QueryRow>& rows);

    const QList<Seed>& seeds() const { return m_seeds; }
    const QList<Query>& queries() const { return m_queries; }
    const QList<Suggestion>& suggestions() const { return m_suggestions; }

    // The way to a query: the seed, then every query that led to it, the query itself last
    // (the seed's own query is the seed alone).
    QStringList chain(int query) const;
    // One path per query the suggestion came under: that query's chain, then the suggestion.
    QList<QStringList> paths(int suggestion) const;
    // The sector a query's suggestions are placed in.
    static QString sectorKey(const Query& query);

private:
    QList<Seed> m_seeds;
    QList<Query> m_queries;
    QList<Suggestion> m_suggestions;
};
