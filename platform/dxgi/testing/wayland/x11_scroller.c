// The X11 twin of `painter --scroll`, for benchmarks that compare the two
// capture layers on the same moving content: draws the text page
// (text_page.h) over the whole root window of $DISPLAY, one line further
// each 60th of a second, through shared memory. Says "ready WxH" after the
// first page; ends when its standard input closes.
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include "text_page.h"

static void die(const char* what) {
    fprintf(stderr, "x11-scroller: %s\n", what);
    exit(1);
}

int main(void) {
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) die("can't open the display");
    if (!XShmQueryExtension(display)) die("the server has no MIT-SHM");
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    XShmSegmentInfo shm = {0};
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), (unsigned)DefaultDepth(display, screen),
                                    ZPixmap, NULL, &shm, (unsigned)width, (unsigned)height);
    if (image == NULL || image->bits_per_pixel != 32) die("no 32-bit shared image");
    shm.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * (size_t)height, IPC_CREAT | 0600);
    if (shm.shmid < 0) die("shmget");
    shm.shmaddr = image->data = shmat(shm.shmid, NULL, 0);
    shm.readOnly = False;
    if (!XShmAttach(display, &shm)) die("XShmAttach");
    XSync(display, False);
    shmctl(shm.shmid, IPC_RMID, NULL);  // gone once both sides detach
    GC gc = XCreateGC(display, root, 0, NULL);
    struct text_page page = {(uint32_t*)(void*)image->data, width, height, 0};
    text_page_start(&page);
    XShmPutImage(display, root, gc, image, 0, 0, 0, 0, (unsigned)width, (unsigned)height, False);
    XSync(display, False);
    printf("ready %dx%d\n", width, height);
    fflush(stdout);

    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    struct pollfd input = {STDIN_FILENO, POLLIN, 0};
    for (;;) {
        if (poll(&input, 1, 0) > 0) {
            char chunk[256];
            if (read(STDIN_FILENO, chunk, sizeof chunk) <= 0) break;
        }
        next.tv_nsec += 16666667;
        if (next.tv_nsec >= 1000000000) next.tv_nsec -= 1000000000, ++next.tv_sec;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
        text_page_scroll(&page);
        XShmPutImage(display, root, gc, image, 0, 0, 0, 0, (unsigned)width, (unsigned)height, False);
        XSync(display, False);
    }
    XShmDetach(display, &shm);
    XCloseDisplay(display);
    shmdt(shm.shmaddr);
    return 0;
}
