// The on-screen joystick (and the arrow keys) that walks the teleported position in small steps, turned with the
// map so that up is always the top of the screen. Steps show at once; the devices get them one push at a time,
// and only the newest step waits behind a push that is still under way.
#pragma once

#include "Orvex/Data/CodableCoordinate.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace orvex {

class LocationSimulator;
class SquareIconButton;

class DirectionPad : public QWidget {
    Q_OBJECT
public:
    enum class Direction { up, down, left, right };

    // `mapHeading` gives the map's rotation in degrees; `hasConnectedDevices` whether any device takes
    // positions. Call refreshAvailability() when the latter may have changed.
    DirectionPad(LocationSimulator& simulator, std::function<double()> mapHeading,
                 std::function<bool()> hasConnectedDevices, double fixedSpeedMPS = 2.0, QWidget* parent = nullptr);
    ~DirectionPad() override;

    // One step from `start` of `meters` in a screen direction on a map turned by `headingDegrees`.
    static CodableCoordinate step(CodableCoordinate start, Direction direction, double headingDegrees, double meters);

    void move(Direction direction);
    void refreshAvailability();

    SquareIconButton* button(Direction direction) const;
    std::optional<CodableCoordinate> pendingDirectionCoord() const { return m_pendingDirectionCoord; }
    bool isPushRunning() const { return m_pushRunning; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void schedulePush();
    static QCoro::Task<> pushLoop(QPointer<DirectionPad> self, quint64 generation);
    void installKeyMonitor();
    void removeKeyMonitor();

    QPointer<LocationSimulator> m_simulator;
    std::function<double()> m_mapHeading;
    std::function<bool()> m_hasConnectedDevices;
    double m_fixedSpeedMPS;
    SquareIconButton* m_buttons[4];
    std::optional<CodableCoordinate> m_pendingDirectionCoord;
    bool m_pushRunning = false;
    // Hiding the pad ends the running push loop: a loop of an older generation stops after its push.
    quint64 m_pushGeneration = 0;
    bool m_keyMonitorInstalled = false;
};

} // namespace orvex
