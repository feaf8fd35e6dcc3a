/* Counts the frames a window shows, from the X server's DAMAGE reports: every drawing into the window (or its
 * children) is reported with the server's time, and the reports of one flush (one rectangle each) come with the same
 * time or within a couple of milliseconds, so they are folded into one frame.
 *   damage-frames WINDOW_ID [SECONDS]
 * Prints one line per frame, as it happens: "frame SERVER_MS WALL_MS RECTS", SERVER_MS the server's time of the
 * frame's first report, WALL_MS the wall clock (ms since the epoch) when it was read, to line it up with a script's
 * `date +%s%3N`. Runs for SECONDS (default 60) or until it is sent SIGTERM or SIGINT. */
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Reports further apart than this belong to different frames. */
#define FRAME_GAP_MS 2

static volatile sig_atomic_t stopping = 0;

static void stop(int signal_number)
{
    (void)signal_number;
    stopping = 1;
}

static long long wall_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static long long monotonic_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s WINDOW_ID [SECONDS]\n", argv[0]);
        return 2;
    }
    char* end = NULL;
    const Window window = (Window)strtoul(argv[1], &end, 0);
    if (!end || *end || window == 0) {
        fprintf(stderr, "damage-frames: not a window id: %s\n", argv[1]);
        return 2;
    }
    const double seconds = argc > 2 ? atof(argv[2]) : 60.0;

    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "damage-frames: cannot open the display\n");
        return 1;
    }
    int event_base = 0;
    int error_base = 0;
    if (!XDamageQueryExtension(display, &event_base, &error_base)) {
        fprintf(stderr, "damage-frames: the X server has no DAMAGE extension\n");
        return 1;
    }
    Damage damage = XDamageCreate(display, window, XDamageReportRawRectangles);
    XSync(display, False);

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = stop;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    setvbuf(stdout, NULL, _IOLBF, 0);

    const long long deadline = monotonic_ms() + (long long)(seconds * 1000);
    int have_frame = 0;
    unsigned long frame_start = 0;
    unsigned long last_report = 0;
    long long frame_wall = 0;
    int rects = 0;
    struct pollfd connection = {ConnectionNumber(display), POLLIN, 0};
    while (!stopping) {
        const long long left = deadline - monotonic_ms();
        if (left <= 0)
            break;
        if (XPending(display) == 0) {
            const int ready = poll(&connection, 1, left > 100 ? 100 : (int)left);
            if (ready < 0 && errno != EINTR)
                break;
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != event_base + XDamageNotify)
            continue;
        const XDamageNotifyEvent* notify = (const XDamageNotifyEvent*)&event;
        const unsigned long at = notify->timestamp;
        if (have_frame && at - last_report <= FRAME_GAP_MS) {
            ++rects;
        } else {
            if (have_frame)
                printf("frame %lu %lld %d\n", frame_start, frame_wall, rects);
            have_frame = 1;
            frame_start = at;
            frame_wall = wall_ms();
            rects = 1;
        }
        last_report = at;
    }
    if (have_frame)
        printf("frame %lu %lld %d\n", frame_start, frame_wall, rects);
    XDamageDestroy(display, damage);
    XCloseDisplay(display);
    return 0;
}
