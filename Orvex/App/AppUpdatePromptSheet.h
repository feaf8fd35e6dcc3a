// The optional-update sheet: what is new, and three ways out (download, later, skip this version). The texts of
// the web service (version, release notes) are shown as plain text.
#pragma once

#include "Orvex/App/AppUpdateService.h"

#include <QDialog>
#include <QMessageBox>

#include <functional>

namespace orvex {

class AppUpdatePromptSheet : public QDialog {
    Q_OBJECT
public:
    AppUpdatePromptSheet(AppUpdateService::LatestVersion latest, QString currentVersion, QWidget* parent = nullptr);

    std::function<void()> onDownload;
    std::function<void()> onLater;
    std::function<void()> onSkip;
    // Any other way the sheet goes away (Escape, the window's close button).
    std::function<void()> onDismiss;

    const AppUpdateService::LatestVersion& latest() const { return m_latest; }

    void done(int result) override;

private:
    void choose(std::function<void()>& action);

    AppUpdateService::LatestVersion m_latest;
    bool m_answered = false;
};

// The forced-update alert: application-modal, critical, "下載更新" and "離開 App". `onChoice` gets whether the
// download was chosen; the caller then ends the app either way. Opened, never exec'd.
QMessageBox* presentForcedUpdateAlert(QWidget* parent, const AppUpdateService::LatestVersion& latest,
                                      const QString& currentVersion, std::function<void(bool download)> onChoice);

} // namespace orvex
