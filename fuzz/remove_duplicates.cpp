// The project list's repeat removal against its passes as written, for every list.
//
// Input: the first byte chooses how the bytes become text (see TextFromInput); the text is
// cut at every LF into the entries, empty ones included.
#include "core/projects/Projects.h"
#include "fuzz/FuzzSupport.h"

#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = TextFromInput(data, size);
    QStringList list = text.split(u'\n');
    QStringList expected = list;
    Projects::RemoveDuplicatesByPasses(expected);
    Projects::RemoveDuplicates(list);
    FUZZ_CHECK(list == expected, Shown(text.left(200)));
    return 0;
}
