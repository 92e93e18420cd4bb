// Writes the keyword map of an earlier output, for the browser test and the benchmark
// until the batch program takes --from: map_tool INPUT OUTPUT [EN]
#include "batch/map/MapPage.h"
#include "core/Failure.h"

#include <QFile>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: map_tool INPUT OUTPUT [EN]\n");
        return 2;
    }
    QFile input(QString::fromLocal8Bit(argv[1]));
    if (!input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "map_tool: cannot read %s\n", argv[1]);
        return 2;
    }
    const QByteArray bytes = input.readAll();
    const auto language = argc > 3 && QByteArray(argv[3]) == "EN" ? MapPage::Language::English
                                                                  : MapPage::Language::German;
    QSaveFile output(QString::fromLocal8Bit(argv[2]));
    if (!output.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "map_tool: cannot write %s\n", argv[2]);
        return 2;
    }
    try {
        MapPage::WriteFromFile(bytes, language, &output);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return output.commit() ? 0 : 1;
}
