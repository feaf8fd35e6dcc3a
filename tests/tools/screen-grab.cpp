// Saves what an X server shows as a PNG: screen-grab OUT.png [X Y WIDTH HEIGHT] (uses $DISPLAY), the whole screen or
// the given part of it. The desktop scenarios take their pictures with it, since the test machines have no other
// grabber, and wait on a part of the window to change (two grabs of the same pixels are the same file) instead of
// sleeping for a time a busy machine may not keep.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 6) {
        std::fprintf(stderr, "usage: screen-grab OUT.png [X Y WIDTH HEIGHT]\n");
        return 2;
    }
    int x = 0, y = 0, width = -1, height = -1;
    if (argc == 6) {
        x = std::atoi(argv[2]);
        y = std::atoi(argv[3]);
        width = std::atoi(argv[4]);
        height = std::atoi(argv[5]);
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !screen->grabWindow(0, x, y, width, height).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "screen-grab: could not grab or save\n");
        return 1;
    }
    return 0;
}
