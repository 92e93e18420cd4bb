#include "Unit1.h"
#include "shell/Guard.h"

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    TForm1 window;
    window.show();
    application.exec();
    return 0;
}
