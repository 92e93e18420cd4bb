#include "core/Failure.h"
#include "core/app/DesktopSession.h"
#include "core/app/StartOptions.h"
#include "gui/Unit1.h"
#include "gui/shell/TApplication.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <cstdio>

int main(int argc, char** argv) {
    if (const int failed = DesktopSession::RefuseWithoutDisplay(argc, argv))
        return failed;
    TApplication application(argc, argv);
    // Read as the PNG it is: a QIcon made from the file name would load every image format
    // plugin to find out, and delay the window.
    application.setWindowIcon(
        QIcon(QPixmap::fromImage(QImage(QStringLiteral(":/suchfalke.png"), "PNG"))));
    StartOptions::Service service;
    try {
        service = StartOptions::ParseService(application.arguments(), TForm1::DefaultSuggestHost);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 2;
    }
    TForm1 window;
    window.SuggestHost = service.host;
    window.SuggestHttps = service.https;
    window.show();
    application.exec();
    return 0;
}
