/* The GUI thread's stalls of a program that runs on its own, loaded with LD_PRELOAD: the same watch as the benchmarks'
 * (the time from one poll of the default GLib context, which Qt's event loop waits in on Linux, to the next is a
 * stretch the thread spent busy, unable to answer input or paint), for the app as a user starts it on a real X server.
 * Every stretch of STALL_WATCH_MS (default 15) or more is appended to STALL_WATCH_FILE as
 *   stall START END MS
 * with START and END in seconds on the monotonic clock (Python's time.monotonic(), `date` cannot), so a script that
 * drives the window can take the longest stall after each of its steps.
 *   LD_PRELOAD=build/bench/libstall-watch.so STALL_WATCH_FILE=/tmp/stalls.txt build/Orvex/orvex */
#include <glib.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static GPollFunc previous_poll;
static FILE* out;
static double threshold_s = 0.015;
static double woke;
static int watching;

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static gint watched_poll(GPollFD* fds, guint count, gint timeout)
{
    const double start = now();
    /* The first poll closes no stretch: the time before it is the program's start. */
    if (watching && start - woke >= threshold_s) {
        fprintf(out, "stall %.4f %.4f %.1f\n", woke, start, (start - woke) * 1000.0);
        fflush(out);
    }
    watching = 1;
    const gint result = previous_poll(fds, count, timeout);
    woke = now();
    return result;
}

/* Qt's main thread waits on the default context; set here, before main, the app's event loop polls through it. */
__attribute__((constructor)) static void install(void)
{
    const char* file = getenv("STALL_WATCH_FILE");
    if (!file || !*file)
        return;
    out = fopen(file, "a");
    if (!out)
        return;
    const char* ms = getenv("STALL_WATCH_MS");
    if (ms && *ms)
        threshold_s = atof(ms) / 1000.0;
    GMainContext* context = g_main_context_default();
    previous_poll = g_main_context_get_poll_func(context);
    g_main_context_set_poll_func(context, watched_poll);
}
