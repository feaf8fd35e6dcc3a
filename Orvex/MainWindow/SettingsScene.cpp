// The settings window's tab view.
#include "Orvex/MainWindow/SettingsScene.h"

#include "Orvex/Devices/NotificationService.h"
#include "Orvex/MainWindow/DeviceSettingsView.h"
#include "Orvex/MainWindow/GeneralSettingsModel.h"
#include "Orvex/MainWindow/GeneralSettingsView.h"
#include "Orvex/MainWindow/MapSettingsView.h"
#include "Orvex/MainWindow/SettingsForm.h"
#include "Orvex/MainWindow/SimulationSettingsView.h"
#include "Orvex/Pairing/PairRecord.h"
#include "Orvex/Platform/Async.h"

#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace orvex {

namespace {

QCoro::Task<> askNotificationPermission()
{
    co_await NotificationService::shared().requestAuthorizationIfNeeded();
}

} // namespace

SettingsScene::SettingsScene(SettingsEnvironment environment, QWidget* parent)
    : QWidget(parent), m_tabBar(new QTabBar), m_stack(new QStackedWidget)
{
    Q_ASSERT(environment.preferences && environment.tovrinUpdateService);
    UserPreferences& preferences = *environment.preferences;
    if (!environment.requestNotificationPermission)
        environment.requestNotificationPermission = [] { detachTask(askNotificationPermission(), "通知權限"); };
    if (!environment.deletePairRecords)
        environment.deletePairRecords = &PairRecord::deleteAllRecords;

    m_general = new GeneralSettingsView(preferences, environment.hasTileSource);
    m_general->model().setTileCacheClearer(environment.clearTileCache);
    m_map = new MapSettingsView(preferences, environment.categorySource);
    m_simulation = new SimulationSettingsView(preferences, environment.requestNotificationPermission);
    m_device = new DeviceSettingsView(preferences, environment.wifiHostMap, *environment.tovrinUpdateService,
                                      environment.deletePairRecords);

    // A tab bar over a stack rather than a tab widget: a tab widget is as large as its largest page, while this
    // window takes the size of the tab it shows.
    const struct {
        QWidget* page;
        const char* symbolName;
        QString label;
    } tabs[] = {
        {m_general, "gear", QStringLiteral("一般")},
        {m_map, "map", QStringLiteral("地圖")},
        {m_simulation, "location.fill", QStringLiteral("模擬")},
        {m_device, "iphone", QStringLiteral("設備")},
    };
    m_tabBar->setObjectName(QStringLiteral("settingsTabs"));
    m_tabBar->setDocumentMode(true);
    m_tabBar->setExpanding(false);
    m_tabBar->setDrawBase(false);
    for (const auto& tab : tabs) {
        m_tabBar->addTab(SettingsForm::symbol(QString::fromLatin1(tab.symbolName)), tab.label);
        m_stack->addWidget(tab.page);
    }

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 6, 0, 0);
    bar->addStretch(1);
    bar->addWidget(m_tabBar);
    bar->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The scene is always exactly as large as the tab it shows.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addLayout(bar);
    layout->addWidget(SettingsForm::divider());
    layout->addWidget(m_stack);

    connect(m_tabBar, &QTabBar::currentChanged, this, &SettingsScene::fitToCurrentTab);
    // A page whose content changes height (a message that appears and wraps) asks for a new layout: the window
    // follows it.
    for (int i = 0; i < m_stack->count(); ++i)
        m_stack->widget(i)->installEventFilter(this);
    fitToCurrentTab();
}

int SettingsScene::tabCount() const
{
    return m_tabBar->count();
}

int SettingsScene::currentTab() const
{
    return m_tabBar->currentIndex();
}

QWidget* SettingsScene::currentTabWidget() const
{
    return m_stack->currentWidget();
}

void SettingsScene::setCurrentTab(int index)
{
    m_tabBar->setCurrentIndex(index);
}

void SettingsScene::setCurrentTab(QWidget* tab)
{
    m_tabBar->setCurrentIndex(m_stack->indexOf(tab));
}

SettingsScene::~SettingsScene() = default;

bool SettingsScene::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest && watched == m_stack->currentWidget()) {
        auto* page = static_cast<QWidget*>(watched);
        if (page->sizeHint() != m_stack->size())
            QMetaObject::invokeMethod(this, &SettingsScene::fitToCurrentTab, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsScene::fitToCurrentTab()
{
    const int index = m_tabBar->currentIndex();
    // Pages that are not shown must not count towards the window's size.
    for (int i = 0; i < m_stack->count(); ++i) {
        const QSizePolicy::Policy policy = i == index ? QSizePolicy::Fixed : QSizePolicy::Ignored;
        m_stack->widget(i)->setSizePolicy(policy, policy);
    }
    m_stack->setCurrentIndex(index);
    if (QWidget* page = m_stack->currentWidget())
        m_stack->setFixedSize(page->sizeHint());
    adjustSize();
    if (window() != this)
        window()->adjustSize();
}

} // namespace orvex
