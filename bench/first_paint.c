/* Start-up as an owner sees it, watched from outside the process: starts a program and reports
 * when its window first shows a painted frame on the X display, then the program's resident
 * memory a while later. Nothing is linked into the program watched, so the utility is measured
 * exactly as shipped, and any other program (a floor, another vendor's tool) the same way.
 *
 *   bench_first_paint [--fill-only] [--rss-after MS] [--timeout S] [--save FILE.ppm]
 *                     [--verbose] [--env NAME=VALUE]... -- PROGRAM [ARGS...]
 *
 * Prints "start-ns" (CLOCK_MONOTONIC just before the fork), "first-frame-ns" (when the damage
 * event of the first painted frame arrived), "frame-ms" (their difference), "rss-kib" and
 * "colours" (of the frame counted), then ends the program.
 *
 * How a frame is recognised: before starting the program the root window is filled with a
 * colour no window here uses, so a newly mapped window (Qt and GTK map theirs without a
 * background of their own) shows that colour until its program draws. The X DAMAGE extension
 * reports every drawing into the window; after each report the window's pixels are read back.
 * A frame counts once no pixel shows the root's fill any more (the whole window was drawn, not
 * part of a swap) and it holds more than one colour (more than a clear to the background, which
 * some toolkits show before their content). "--fill-only" drops the second condition, for an
 * empty window whose first frame is one colour. "--save" writes the frame counted as a picture,
 * to see what was counted; "--verbose" tells each damage report's time and what the window showed
 * (0: not a whole frame yet, else its colours up to 2). */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* The root's fill: no window measured here draws this exact colour. */
static const unsigned long kRootFill = 0xFE01FDul;

static int64_t monotonic_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* A window that goes away between an event and the read-back is not an error of ours. */
static int ignore_x_error(Display* display, XErrorEvent* error) {
    (void)display;
    (void)error;
    return 0;
}

static long resident_kib(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* f = fopen(path, "r");
    if (!f)
        return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "VmRSS:", 6) == 0) {
            kib = strtol(line + 6, NULL, 10);
            break;
        }
    }
    fclose(f);
    return kib;
}

static pid_t window_pid(Display* display, Window window) {
    static Atom net_wm_pid = None;
    if (net_wm_pid == None)
        net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = NULL;
    pid_t pid = 0;
    if (XGetWindowProperty(display, window, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && type == XA_CARDINAL && format == 32 && count == 1)
        pid = (pid_t)(*(unsigned long*)data);
    if (data)
        XFree(data);
    return pid;
}

static const char* save_path = NULL;

static void save_picture(XImage* image) {
    FILE* f = fopen(save_path, "wb");
    if (!f)
        return;
    fprintf(f, "P6\n%d %d\n255\n", image->width, image->height);
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const unsigned char rgb[3] = {(unsigned char)(pixel >> 16), (unsigned char)(pixel >> 8),
                                          (unsigned char)pixel};
            fwrite(rgb, 1, 3, f);
        }
    }
    fclose(f);
}

/* How the window looks now: 0 when not yet a frame (some root fill still shows, or it could not
 * be read), else the number of colours seen, counting up to 2. A frame with at least `wanted`
 * colours is saved when asked. */
static int painted_colours(Display* display, Window window, int wanted) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return 0;
    XImage* image = XGetImage(display, window, 0, 0, (unsigned)attributes.width,
                              (unsigned)attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return 0;
    const unsigned long mask = 0xFFFFFFul;
    int colours = 1;
    const unsigned long first = XGetPixel(image, 0, 0) & mask;
    int painted = first != kRootFill;
    for (int y = 0; painted && y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y) & mask;
            if (pixel == kRootFill) {
                painted = 0;
                break;
            }
            if (pixel != first)
                colours = 2;
        }
    }
    if (painted && colours >= wanted && save_path)
        save_picture(image);
    XDestroyImage(image);
    return painted ? colours : 0;
}

static void end_program(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, NULL, WNOHANG) == pid)
            return;
        usleep(50 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
}

static void usage(void) {
    fprintf(
        stderr,
        "usage: bench_first_paint [--fill-only] [--rss-after MS] [--timeout S] [--save FILE.ppm]"
        " -- PROGRAM [ARGS...]\n");
    exit(2);
}

int main(int argc, char** argv) {
    int fill_only = 0;
    int verbose = 0;
    long rss_after_ms = 1000;
    long timeout_s = 60;
    int i = 1;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        } else if (strcmp(argv[i], "--fill-only") == 0) {
            fill_only = 1;
        } else if (strcmp(argv[i], "--rss-after") == 0 && i + 1 < argc) {
            rss_after_ms = strtol(argv[++i], NULL, 10);
        } else if (strcmp(argv[i], "--env") == 0 && i + 1 < argc) {
            /* Set here rather than through env(1), which would add a process start. */
            putenv(argv[++i]);
        } else if (strcmp(argv[i], "--verbose") == 0) {
            verbose = 1;
        } else if (strcmp(argv[i], "--save") == 0 && i + 1 < argc) {
            save_path = argv[++i];
        } else if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            timeout_s = strtol(argv[++i], NULL, 10);
        } else {
            usage();
        }
    }
    if (i >= argc)
        usage();

    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "bench_first_paint: cannot open the display\n");
        return 1;
    }
    int damage_event, damage_error;
    if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
        fprintf(stderr, "bench_first_paint: the display has no DAMAGE extension\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_error);
    const Window root = DefaultRootWindow(display);
    XSetWindowBackground(display, root, kRootFill);
    XClearWindow(display, root);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const int64_t start = monotonic_ns();
    const pid_t pid = fork();
    if (pid < 0) {
        perror("bench_first_paint: fork");
        return 1;
    }
    if (pid == 0) {
        close(ConnectionNumber(display));
        execvp(argv[i], argv + i);
        fprintf(stderr, "bench_first_paint: cannot start %s: %s\n", argv[i], strerror(errno));
        _exit(127);
    }

    const int wanted = fill_only ? 1 : 2;
    Window window = None;
    Damage damage = None;
    int64_t frame = 0;
    int colours = 0;
    const int64_t deadline = start + (int64_t)timeout_s * 1000000000;
    while (!frame) {
        while (!frame && XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && window == None && event.xmap.event == root &&
                !event.xmap.override_redirect && window_pid(display, event.xmap.window) == pid) {
                window = event.xmap.window;
                damage = XDamageCreate(display, window, XDamageReportNonEmpty);
                /* It may have drawn between its mapping and the damage object's creation. */
                const int64_t now = monotonic_ns();
                const int seen = painted_colours(display, window, wanted);
                if (verbose)
                    fprintf(stderr, "map %.2f ms: %d\n", (double)(now - start) / 1e6, seen);
                if (seen >= wanted) {
                    frame = now;
                    colours = seen;
                }
            } else if (event.type == damage_event + XDamageNotify && window != None &&
                       ((XDamageNotifyEvent*)&event)->drawable == window) {
                const int64_t now = monotonic_ns();
                XDamageSubtract(display, damage, None, None);
                const int seen = painted_colours(display, window, wanted);
                if (verbose)
                    fprintf(stderr, "damage %.2f ms: %d\n", (double)(now - start) / 1e6, seen);
                if (seen >= wanted) {
                    frame = now;
                    colours = seen;
                }
            }
        }
        if (frame)
            break;
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            fprintf(stderr, "bench_first_paint: %s ended before its first frame (status %d)\n",
                    argv[i], status);
            return 1;
        }
        const int64_t now = monotonic_ns();
        if (now > deadline) {
            fprintf(stderr, "bench_first_paint: no frame from %s within %ld s\n", argv[i],
                    timeout_s);
            end_program(pid);
            return 1;
        }
        struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, 100);
    }

    /* No more reports: the program's later frames are none of this figure's business. */
    XDamageDestroy(display, damage);
    XSelectInput(display, root, NoEventMask);
    XFlush(display);

    /* Memory once it has settled, as an owner's first second leaves it. */
    const int64_t settle = frame + rss_after_ms * 1000000;
    for (int64_t now = monotonic_ns(); now < settle; now = monotonic_ns()) {
        const int64_t left = settle - now;
        struct timespec ts = {(time_t)(left / 1000000000), (long)(left % 1000000000)};
        nanosleep(&ts, NULL);
    }
    const long rss = resident_kib(pid);
    XSetWindowBackgroundPixmap(display, root, None);
    XClearWindow(display, root);
    XCloseDisplay(display);
    end_program(pid);
    if (rss < 0) {
        fprintf(stderr, "bench_first_paint: %s ended before its memory was read\n", argv[i]);
        return 1;
    }
    printf("start-ns %lld\nfirst-frame-ns %lld\nframe-ms %.2f\nrss-kib %ld\ncolours %d\n",
           (long long)start, (long long)frame, (double)(frame - start) / 1e6, rss, colours);
    return 0;
}
