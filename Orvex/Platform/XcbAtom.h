// An X atom by its name, interned on the given connection (created if no client has named it yet). Header only: the
// desktop scenarios' window-manager stand-in uses it without linking the app's libraries.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace orvex {

// XCB_ATOM_NONE when the server did not answer.
inline xcb_atom_t xcbAtom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

} // namespace orvex
