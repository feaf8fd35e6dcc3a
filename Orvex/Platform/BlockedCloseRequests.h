// Hears the window manager's close request (WM_DELETE_WINDOW) for a window that a modal dialog blocks. Qt drops such
// a request before the window sees it, so a title-bar close button pressed behind a busy sheet would do nothing
// visible; the owner can say why instead. X11 only: elsewhere nothing is heard and the request is dropped as before.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace orvex {

class BlockedCloseRequests : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // Listens for `window`'s requests while it lives.
    explicit BlockedCloseRequests(QWidget* window);
    ~BlockedCloseRequests() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    // Queued: a request the modal dialog kept from the window.
    void closeRequested();

private:
    QPointer<QWidget> m_window;
    quint32 m_protocolsAtom = 0;
    quint32 m_deleteWindowAtom = 0;
};

} // namespace orvex
