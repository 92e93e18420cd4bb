#pragma once

#include <QString>

#include <functional>

// The run over a keyword list, as the window's "Analyse" and the batch program make it:
// one keyword after the other, each taken from the list as it stands, turned into its
// plus form, analysed, and then done.
namespace KeywordRun {

struct Steps {
    // Before the request, with the keyword as it stands in the list.
    std::function<void(qsizetype index, const QString& keyword)> begin;
    // The request and the extraction, with the keyword in plus form.
    std::function<void(qsizetype index, const QString& plusKeyword)> analyse;
    // The keyword has been analysed.
    std::function<void(qsizetype index, const QString& plusKeyword)> done;
    // Asked before every keyword, if set: false ends the run there.
    std::function<bool()> proceed;
};

// Runs over keywords 0 to count - 1 (count taken once, before the first); a failure
// thrown by a step ends the run and travels on. Returns the number of keywords done.
qsizetype Run(qsizetype count, const std::function<QString(qsizetype)>& keywordAt,
              const Steps& steps);

} // namespace KeywordRun
