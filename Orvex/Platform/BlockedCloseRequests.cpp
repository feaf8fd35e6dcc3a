#include "Orvex/Platform/BlockedCloseRequests.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace orvex {

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

} // namespace

BlockedCloseRequests::BlockedCloseRequests(QWidget* window) : QObject(window), m_window(window)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    m_protocolsAtom = internAtom(x11->connection(), "WM_PROTOCOLS");
    m_deleteWindowAtom = internAtom(x11->connection(), "WM_DELETE_WINDOW");
    if (m_protocolsAtom != XCB_ATOM_NONE && m_deleteWindowAtom != XCB_ATOM_NONE)
        qGuiApp->installNativeEventFilter(this);
}

BlockedCloseRequests::~BlockedCloseRequests()
{
    if (qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
}

bool BlockedCloseRequests::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !m_window)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* request = static_cast<const xcb_client_message_event_t*>(message);
    QWindow* handle = m_window->windowHandle();
    if (!handle || request->format != 32 || request->type != m_protocolsAtom
        || request->data.data32[0] != m_deleteWindowAtom || request->window != xcb_window_t(m_window->winId()))
        return false;
    // Unblocked, the request reaches the window as its close event; only the blocked one is Qt's to drop.
    if (QGuiApplication::modalWindow() && QGuiApplication::modalWindow() != handle)
        QMetaObject::invokeMethod(this, &BlockedCloseRequests::closeRequested, Qt::QueuedConnection);
    return false;
}

} // namespace orvex
