#include "core/analysis/KeywordRun.h"

#include "core/analysis/Suggestions.h"

namespace KeywordRun {

qsizetype Run(qsizetype count, const std::function<QString(qsizetype)>& keywordAt,
              const Steps& steps) {
    for (qsizetype i = 0; i < count; ++i) {
        if (steps.proceed && !steps.proceed())
            return i;
        const QString keyword = keywordAt(i);
        if (steps.begin)
            steps.begin(i, keyword);
        const QString plus = Suggestions::PlusForm(keyword);
        steps.analyse(i, plus);
        if (steps.done)
            steps.done(i, plus);
    }
    return count;
}

} // namespace KeywordRun
