// SPDX-License-Identifier: MIT
/* Drives a top-level X window from outside, as an operator would: waits for the window with a
 * given title, presses a key in it, and tells the colour of its verdict field (the window's
 * largest area of pure green or pure red).
 *
 *   xwindow_driver wait TITLE SECONDS     exit 0 when a window whose title starts with TITLE is
 * there xwindow_driver key TITLE KEYSYM       press and release the key (for example space, Escape)
 *   xwindow_driver verdict TITLE          print "green", "red" or "none"
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int TitleStarts(Display* dpy, Window w, const char* title) {
    int match = 0;
    char* name = NULL;
    if (XFetchName(dpy, w, &name) && name != NULL) {
        match = strncmp(name, title, strlen(title)) == 0;
        XFree(name);
    }
    if (!match) {
        Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
        Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = NULL;
        if (XGetWindowProperty(dpy, w, netName, 0, 1024, False, utf8, &type, &format, &count,
                               &after, &data) == Success &&
            data != NULL) {
            match = strncmp((const char*)data, title, strlen(title)) == 0;
            XFree(data);
        }
    }
    return match;
}

static Window Find(Display* dpy, Window w, const char* title) {
    if (TitleStarts(dpy, w, title)) {
        XWindowAttributes a;
        if (XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable)
            return w;
    }
    Window root, parent, *children = NULL;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && found == 0; ++i)
            found = Find(dpy, children[i], title);
        if (children != NULL)
            XFree(children);
    }
    return found;
}

static void SendKey(Display* dpy, Window w, const char* keysymName) {
    KeySym sym = XStringToKeysym(keysymName);
    XKeyEvent e;
    memset(&e, 0, sizeof e);
    e.display = dpy;
    e.window = w;
    e.root = DefaultRootWindow(dpy);
    e.subwindow = None;
    e.time = CurrentTime;
    e.same_screen = True;
    e.keycode = XKeysymToKeycode(dpy, sym);
    e.type = KeyPress;
    XSendEvent(dpy, w, True, KeyPressMask, (XEvent*)&e);
    e.type = KeyRelease;
    XSendEvent(dpy, w, True, KeyReleaseMask, (XEvent*)&e);
    XFlush(dpy);
}

static const char* Verdict(Display* dpy, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a))
        return "none";
    XImage* image =
        XGetImage(dpy, w, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
    if (image == NULL)
        return "none";
    long green = 0, red = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y) & 0xFFFFFF;
            green += p == 0x00FF00;
            red += p == 0xFF0000;
        }
    }
    XDestroyImage(image);
    /* The verdict field is tens of pixels each way; a few stray pixels are not a verdict. */
    if (green > 400 && green > red)
        return "green";
    if (red > 400)
        return "red";
    return "none";
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s wait|key|verdict TITLE [SECONDS|KEYSYM]\n", argv[0]);
        return 2;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (dpy == NULL) {
        fprintf(stderr, "%s: cannot open the display\n", argv[0]);
        return 2;
    }
    const char* mode = argv[1];
    const char* title = argv[2];
    int status = 1;
    if (strcmp(mode, "wait") == 0) {
        const int seconds = argc > 3 ? atoi(argv[3]) : 10;
        // Looked for every 10 ms, so that the time until the window is there can be measured.
        for (int i = 0; i < seconds * 100 && status != 0; ++i) {
            if (Find(dpy, DefaultRootWindow(dpy), title) != 0) {
                status = 0;
            } else {
                struct timespec t = {0, 10 * 1000 * 1000};
                nanosleep(&t, NULL);
            }
        }
    } else {
        Window w = Find(dpy, DefaultRootWindow(dpy), title);
        if (w == 0) {
            fprintf(stderr, "%s: no window \"%s\"\n", argv[0], title);
        } else if (strcmp(mode, "key") == 0 && argc > 3) {
            SendKey(dpy, w, argv[3]);
            status = 0;
        } else if (strcmp(mode, "verdict") == 0) {
            printf("%s\n", Verdict(dpy, w));
            status = 0;
        }
    }
    XCloseDisplay(dpy);
    return status;
}
