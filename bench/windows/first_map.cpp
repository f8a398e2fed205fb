// A tool of the build machine, not of the Windows build: times a Windows program under Wine
// from its start to its first top-level window mapped on the X display, with the CPU time the
// program's process spent until then:
//
//     first_map WINE PROGRAM.exe [ARGUMENT...]
//
// prints "WALL_MS CPU_MS WIDTHxHEIGHT" and ends the program. With no window manager every
// top-level window of Wine's is a child of the root window, so its MapNotify reaches a client
// that watches the root's substructure. Wine runs the program in the process it starts (the
// loader becomes the program), so the CPU time wait4 reports covers the program; wineserver's
// share is in neither figure, for the program nor for its peer. The process is stopped the
// moment its window maps, so that the CPU time covers the start alone.
//
// Built by run_windows_bench.sh with the machine's compiler: g++ first_map.cpp -lxcb.

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace {

double secondsNow() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds(timeval t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// A program that shows no window gives up after this long rather than hanging the run.
constexpr double kGiveUpSeconds = 60;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: first_map WINE PROGRAM.exe [ARGUMENT...]\n");
        return 2;
    }
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x) != 0) {
        std::fprintf(stderr, "first_map: no X display\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
    // A round trip: the mask holds before the program starts.
    free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));

    const double start = secondsNow();
    pid_t child = 0;
    if (posix_spawn(&child, argv[1], nullptr, nullptr, argv + 1, environ) != 0) {
        std::perror("first_map: posix_spawn");
        return 1;
    }
    const int fd = xcb_get_file_descriptor(x);
    double mapped = 0;
    unsigned width = 0;
    unsigned height = 0;
    while (mapped == 0 && secondsNow() - start < kGiveUpSeconds) {
        xcb_generic_event_t* event = xcb_poll_for_event(x);
        if (event == nullptr) {
            if (xcb_connection_has_error(x) != 0) break;
            fd_set in;
            FD_ZERO(&in);
            FD_SET(fd, &in);
            timeval wait{0, 50000};
            select(fd + 1, &in, nullptr, nullptr, &wait);
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) {
                std::fprintf(stderr, "first_map: %s ended before a window mapped\n", argv[2]);
                return 1;
            }
            continue;
        }
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
            if (map->event == screen->root && map->override_redirect == 0) {
                mapped = secondsNow();
                kill(child, SIGSTOP);
                xcb_get_geometry_reply_t* geometry =
                    xcb_get_geometry_reply(x, xcb_get_geometry(x, map->window), nullptr);
                if (geometry != nullptr) {
                    width = geometry->width;
                    height = geometry->height;
                    free(geometry);
                }
            }
        }
        free(event);
    }
    kill(child, SIGKILL);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    xcb_disconnect(x);
    if (mapped == 0) {
        std::fprintf(stderr, "first_map: no window from %s\n", argv[2]);
        return 1;
    }
    std::printf("%.1f %.1f %ux%u\n", (mapped - start) * 1e3,
                (seconds(usage.ru_utime) + seconds(usage.ru_stime)) * 1e3, width, height);
    return 0;
}
