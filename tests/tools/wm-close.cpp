// Asks an X window to close the way a window manager's title-bar close button does: a WM_DELETE_WINDOW client message
// under WM_PROTOCOLS, which the app may turn down (unlike xdotool's windowclose, which destroys the window).
//   wm-close WINDOW-ID   (uses $DISPLAY)
// Exits 0 only once the server has taken the request: a window that is gone is an error, not a quiet success.
#include "Orvex/Platform/XcbAtom.h"

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: wm-close WINDOW-ID\n");
        return 2;
    }
    const xcb_window_t window = xcb_window_t(std::strtoul(argv[1], nullptr, 0));
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "wm-close: no X server\n");
        return 1;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = orvex::xcbAtom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = orvex::xcbAtom(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Waited for, not just flushed: the X server takes a client's hang-up as an error and drops the requests it has
    // not read yet, so a send followed at once by the disconnect is lost whenever the server is busy.
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_send_event_checked(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                           reinterpret_cast<const char*>(&event)));
    const bool refused = error != nullptr;
    const bool broken = xcb_connection_has_error(connection) != 0;
    if (refused)
        std::fprintf(stderr, "wm-close: the server refused the request for window 0x%x (X error %d)\n", window,
                     int(error->error_code));
    else if (broken)
        std::fprintf(stderr, "wm-close: the connection to the X server broke\n");
    std::free(error);
    xcb_disconnect(connection);
    return refused || broken ? 1 : 0;
}
