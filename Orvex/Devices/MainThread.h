// Platform callbacks arrive on any thread; the hub's state belongs to the GUI thread.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

namespace orvex {

template<class F>
void onMainThread(F fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

} // namespace orvex
