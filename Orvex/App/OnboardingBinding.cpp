// First-run guide binding.
#include "Orvex/App/OnboardingBinding.h"

#include "Orvex/Platform/UserDefaults.h"

namespace orvex {

OnboardingBinding::OnboardingBinding(UserDefaults& defaults, QObject* parent) : QObject(parent), m_defaults(defaults)
{
    m_presented = !m_defaults.boolValue(key).value_or(false);
    connect(&m_defaults, &UserDefaults::valueChanged, this, [this](const QString& changed) {
        if (changed == key)
            update();
    });
}

void OnboardingBinding::finish()
{
    m_defaults.setBool(key, true);
    update();
}

void OnboardingBinding::dismissedFromOutside()
{
    if (m_presented)
        finish();
}

void OnboardingBinding::update()
{
    const bool presented = !m_defaults.boolValue(key).value_or(false);
    if (presented == m_presented)
        return;
    m_presented = presented;
    Q_EMIT isPresentedChanged(presented);
}

} // namespace orvex
