// Start-up of the real program until its window is mapped, against a bare QMainWindow with
// a menu bar, alternating, on a private Xvfb. The time runs from fork to the MapNotify of
// the program's top-level window on the root window. Prints medians; judges nothing.
//
//     bench_startup [REPEATS [PROGRAM]]     (default 11, the program built here)
//
// PROGRAM puts another build of the program in its place, to compare builds against the
// same yardstick.
#include "bench/support/BenchSupport.h"
#include "windowsupport/XServer.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <csignal>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

double now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Seconds from fork until a top-level window is mapped; -1 if none within 30 s. *cpu: the
// program's CPU seconds until it was stopped right after, less disturbed by a busy machine
// than the wall time.
double startToMapped(xcb_connection_t* connection, const char* program, double* cpu = nullptr) {
    const double start = now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(program, program, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    double mapped = -1;
    const int fd = xcb_get_file_descriptor(connection);
    while (mapped < 0 && now() - start < 30) {
        xcb_generic_event_t* event = xcb_poll_for_event(connection);
        if (!event) {
            pollfd wait{fd, POLLIN, 0};
            ::poll(&wait, 1, 100);
            continue;
        }
        if ((event->response_type & ~0x80) == XCB_MAP_NOTIFY) {
            const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
            if (!map->override_redirect)
                mapped = now() - start;
        }
        std::free(event);
    }
    ::kill(pid, SIGTERM);
    rusage usage{};
    ::wait4(pid, nullptr, 0, &usage);
    if (cpu) {
        *cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
               usage.ru_stime.tv_usec / 1e6;
    }
    // Whatever the closing windows report is not the next start's.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
        std::free(event);
    return mapped;
}

} // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    const char* const program = argc > 2 ? argv[2] : SUCHFALKE_PROGRAM;
    XServer x;
    QByteArray error;
    if (!x.start(&error)) {
        std::printf("bench_startup: skipped, %s\n", error.constData());
        return 0;
    }
    xcb_connection_t* connection = xcb_connect(x.display().constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        std::printf("bench_startup: skipped, no connection to the X server\n");
        return 0;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    std::printf("program: %s\n", program);
    // Warm-up: the file system cache and the font cache.
    startToMapped(connection, program);
    startToMapped(connection, BARE_WINDOW_PROGRAM);

    std::vector<double> ours, bare, ratios, oursCpu, bareCpu;
    for (int r = 0; r < repeats; ++r) {
        double o, b, oc = 0, bc = 0;
        if (r % 2 == 0) {
            o = startToMapped(connection, program, &oc);
            b = startToMapped(connection, BARE_WINDOW_PROGRAM, &bc);
        } else {
            b = startToMapped(connection, BARE_WINDOW_PROGRAM, &bc);
            o = startToMapped(connection, program, &oc);
        }
        if (o < 0 || b < 0) {
            std::printf("  run %d: a window did not map\n", r);
            continue;
        }
        ours.push_back(o);
        bare.push_back(b);
        ratios.push_back(o / b);
        oursCpu.push_back(oc);
        bareCpu.push_back(bc);
        std::printf("  run %2d: suchfalke %6.1f ms (cpu %5.1f ms), bare window %6.1f ms (cpu %5.1f "
                    "ms)\n",
                    r, o * 1e3, oc * 1e3, b * 1e3, bc * 1e3);
    }
    if (ours.empty())
        return 1;
    std::printf("start-up to the window mapped, median of %zu: suchfalke %.1f ms, bare "
                "QMainWindow with menu bar %.1f ms, ratio %.2f (median of ratios %.2f; goal "
                "<= 1.1)\n",
                ours.size(), Bench::Median(ours) * 1e3, Bench::Median(bare) * 1e3,
                Bench::Median(ours) / Bench::Median(bare), Bench::Median(ratios));
    std::printf("CPU time until mapped and stopped, median: suchfalke %.1f ms, bare %.1f ms, "
                "ratio %.2f\n",
                Bench::Median(oursCpu) * 1e3, Bench::Median(bareCpu) * 1e3,
                Bench::Median(oursCpu) / Bench::Median(bareCpu));
    xcb_disconnect(connection);
    return 0;
}
