// Where playback stands. Two states are equal when they are the same case; two errors when their texts match.
#pragma once

#include <QMetaType>
#include <QString>

namespace orvex {

class SimulationState {
public:
    enum class Case { error, idle, connecting, teleported, navigating, paused, completed };

    SimulationState(Case value = Case::idle) : m_case(value) {} // NOLINT: states read naturally as their case
    static SimulationState error(QString message)
    {
        SimulationState state(Case::error);
        state.m_message = std::move(message);
        return state;
    }

    Case kind() const { return m_case; }
    // The error's text; empty for every other case.
    QString errorMessage() const { return m_message; }
    bool is(Case value) const { return m_case == value; }

    bool operator==(const SimulationState&) const = default;

private:
    Case m_case = Case::idle;
    QString m_message;
};

} // namespace orvex

Q_DECLARE_METATYPE(orvex::SimulationState)
