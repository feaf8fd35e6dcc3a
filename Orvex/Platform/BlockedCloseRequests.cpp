#include "Orvex/Platform/BlockedCloseRequests.h"

#include "Orvex/Platform/XcbAtom.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

namespace orvex {

BlockedCloseRequests::BlockedCloseRequests(QWidget* window) : QObject(window), m_window(window)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    m_protocolsAtom = xcbAtom(x11->connection(), "WM_PROTOCOLS");
    m_deleteWindowAtom = xcbAtom(x11->connection(), "WM_DELETE_WINDOW");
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
