// Update sheet and forced-update alert.
#include "Orvex/App/AppUpdatePromptSheet.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvex {

AppUpdatePromptSheet::AppUpdatePromptSheet(AppUpdateService::LatestVersion latest, QString currentVersion,
                                           QWidget* parent)
    : QDialog(parent), m_latest(std::move(latest))
{
    setObjectName(QStringLiteral("appUpdateSheet"));
    setWindowTitle(QStringLiteral("軟體更新"));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(440);

    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("有新版本的 Orvex 可供下載"), this);
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.25);
    title->setFont(font);
    layout->addWidget(title);

    auto* versions = new QLabel(QStringLiteral("Orvex %1 已推出，您目前的版本為 %2。").arg(m_latest.version, currentVersion),
                                this);
    versions->setObjectName(QStringLiteral("versionLabel"));
    versions->setTextFormat(Qt::PlainText);
    versions->setWordWrap(true);
    layout->addWidget(versions);

    if (m_latest.releaseNotes) {
        auto* notesTitle = new QLabel(QStringLiteral("更新內容："), this);
        layout->addWidget(notesTitle);
        // A plain-text view: release notes are the service's text and never markup.
        auto* notes = new QPlainTextEdit(*m_latest.releaseNotes, this);
        notes->setObjectName(QStringLiteral("releaseNotes"));
        notes->setReadOnly(true);
        notes->setMinimumHeight(120);
        layout->addWidget(notes, 1);
    }

    auto* buttons = new QHBoxLayout();
    auto* skip = new QPushButton(QStringLiteral("略過此版本"), this);
    skip->setObjectName(QStringLiteral("skipButton"));
    auto* later = new QPushButton(QStringLiteral("稍後提醒我"), this);
    later->setObjectName(QStringLiteral("laterButton"));
    auto* download = new QPushButton(QStringLiteral("下載更新"), this);
    download->setObjectName(QStringLiteral("downloadButton"));
    download->setDefault(true);
    buttons->addWidget(skip);
    buttons->addStretch();
    buttons->addWidget(later);
    buttons->addWidget(download);
    layout->addLayout(buttons);

    connect(download, &QPushButton::clicked, this, [this] { choose(onDownload); });
    connect(later, &QPushButton::clicked, this, [this] { choose(onLater); });
    connect(skip, &QPushButton::clicked, this, [this] { choose(onSkip); });
}

void AppUpdatePromptSheet::choose(std::function<void()>& action)
{
    m_answered = true;
    const auto chosen = action;
    accept();
    if (chosen)
        chosen();
}

void AppUpdatePromptSheet::done(int result)
{
    QDialog::done(result);
    if (!m_answered) {
        m_answered = true;
        if (onDismiss)
            onDismiss();
    }
}

QMessageBox* presentForcedUpdateAlert(QWidget* parent, const AppUpdateService::LatestVersion& latest,
                                      const QString& currentVersion, std::function<void(bool download)> onChoice)
{
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("forcedUpdateAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Critical);
    box->setWindowModality(Qt::ApplicationModal);
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("需要更新到 ") + latest.version);
    box->setInformativeText(QStringLiteral("您目前版本 ") + currentVersion +
                            QStringLiteral(" 已停止支援。\n請立即下載最新版本以繼續使用 Orvex。\n\n") +
                            latest.releaseNotes.value_or(QStringLiteral("本次更新包含必要修正。")));
    // The informative label does not follow setTextFormat: release notes must not be read as markup.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    QPushButton* download = box->addButton(QStringLiteral("下載更新"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("離開 App"), QMessageBox::RejectRole);
    box->setDefaultButton(download);
    // Closing the box by any means is the same as leaving: there is no way to keep using this version.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(box, &QDialog::finished, box, [box, download, onChoice, answered] {
        if (std::exchange(*answered, true))
            return;
        onChoice(box->clickedButton() == download);
    });
    // show(), not open(): open() would make it window-modal, and nothing else of the app may be used meanwhile.
    box->show();
    return box;
}

} // namespace orvex
