// Whether the first-run guide is up: bound to the stored "hasCompletedOnboarding" (false when never written). The
// guide shows while it is false, also when a reset from the settings sets it false with the window open, and
// however the user closes the guide, the setting becomes true; the end of a run leaves it as it is. Holds no widget:
// the window shows and hides the sheet.
#pragma once

#include <QObject>

namespace orvex {

class UserDefaults;

class OnboardingBinding : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPresented READ isPresented NOTIFY isPresentedChanged)
public:
    static inline const QString key = QStringLiteral("hasCompletedOnboarding");

    explicit OnboardingBinding(UserDefaults& defaults, QObject* parent = nullptr);

    bool isPresented() const { return m_presented; }

    // The guide's own finish button.
    void finish();
    // The sheet went away some other way (closed by the window manager, Escape): counts as done too.
    void dismissedFromOutside();

Q_SIGNALS:
    void isPresentedChanged(bool presented);

private:
    void update();

    UserDefaults& m_defaults;
    bool m_presented = false;
};

} // namespace orvex
