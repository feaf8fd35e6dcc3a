#include "Orvex/MainWindow/OnboardingView.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include "Orvex/Platform/SymbolIcons.h"

namespace orvex {

namespace {

struct GuideRow {
    const char* symbol;    // the symbol's name, drawn from the icon font
    const char* fallback;  // a text sign for a system without the font
    const char* title;
    const char* text;
};

QLabel* symbolLabel(const char* symbol, const char* fallback, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFixedWidth(24);
    label->setAlignment(Qt::AlignCenter);
    const QColor accent = label->palette().color(QPalette::Highlight);
    const int size = label->fontMetrics().height() + 2;
    const QString name = QString::fromLatin1(symbol);
    if (SymbolIcons::canDraw(name)) {
        label->setPixmap(SymbolIcons::pixmap(name, accent, size, label->devicePixelRatioF()));
    } else {
        label->setText(QString::fromUtf8(fallback));
        label->setStyleSheet(QStringLiteral("color: palette(highlight);"));
    }
    return label;
}

QLabel* textLabel(const QString& text, QWidget* parent, double scale = 1.0, bool bold = false,
                  bool secondary = false)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    label->setFont(font);
    if (secondary)
        label->setStyleSheet(QStringLiteral("color: palette(mid);"));
    return label;
}

QWidget* welcomePage()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    auto* icon = new QLabel(page);
    icon->setPixmap(QApplication::windowIcon().isNull()
                        ? QApplication::style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(96, 96)
                        : QApplication::windowIcon().pixmap(96, 96));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    // The name is one word here as everywhere else in the app.
    auto* title = textLabel(QStringLiteral("歡迎使用 Orvex"), page, 2.0, true);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    // The original names its desktop system here; this build runs on Linux.
    auto* subtitle = textLabel(QStringLiteral("Linux 上最簡潔的 GPS 定位偽裝工具"), page, 1.3, false, true);
    subtitle->setAlignment(Qt::AlignCenter);
    column->addWidget(subtitle);
    column->addSpacing(8);
    const GuideRow features[] = {
        // The original offers the iOS Simulator's devices here, which Linux does not have: only real iPhones and iPads.
        {"iphone", "📱", "", "支援 iPhone、iPad 實體設備（USB 與 Wi-Fi）"},
        {"candybarphone", "📟", "", "支援 Android 模擬器與實體設備"},
        {"location.fill.viewfinder", "◎", "", "瞬移、單次行進、儲存路線三種模式"},
        {"gearshape", "⚙", "", "完全原生 Qt 打造，無需額外安裝"},
    };
    auto* block = new QWidget(page);
    auto* grid = new QGridLayout(block);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    int row = 0;
    for (const GuideRow& feature : features) {
        grid->addWidget(symbolLabel(feature.symbol, feature.fallback, block), row, 0);
        // One line each: the block is centred at its natural width, where a wrapping label would be given one
        // line's height for two lines of text.
        QLabel* text = textLabel(QString::fromUtf8(feature.text), block);
        text->setWordWrap(false);
        grid->addWidget(text, row, 1);
        ++row;
    }
    column->addWidget(block, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

QWidget* guidePage(const QString& title, const QList<GuideRow>& rows, const char* noteSymbol, const char* noteFallback,
                   const QString& noteTitle,
                   const QStringList& noteLines, const QList<std::pair<QString, QString>>& shortcuts = {})
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(28, 24, 28, 16);
    column->setSpacing(12);
    auto* heading = textLabel(title, page, 1.6, true);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    auto* table = new QWidget(page);
    auto* grid = new QGridLayout(table);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);
    grid->setColumnMinimumWidth(1, 140);
    int row = 0;
    for (const GuideRow& entry : rows) {
        grid->addWidget(symbolLabel(entry.symbol, entry.fallback, table), row, 0);
        auto* name = textLabel(QString::fromUtf8(entry.title), table, 1.0, true);
        name->setFixedWidth(140);
        grid->addWidget(name, row, 1);
        grid->addWidget(textLabel(QString::fromUtf8(entry.text), table, 1.0, false, true), row, 2);
        ++row;
    }
    grid->setColumnStretch(2, 1);
    column->addWidget(table);
    auto* divider = new QFrame(page);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    auto* noteHeading = new QHBoxLayout;
    noteHeading->setSpacing(4);
    noteHeading->addWidget(symbolLabel(noteSymbol, noteFallback, page));
    noteHeading->addWidget(textLabel(noteTitle, page, 0.85, true, true), 1);
    column->addLayout(noteHeading);
    for (const QString& line : noteLines)
        column->addWidget(textLabel(line, page, 0.85, false, true));
    if (!shortcuts.isEmpty()) {
        auto* keys = new QWidget(page);
        auto* keyGrid = new QGridLayout(keys);
        keyGrid->setContentsMargins(0, 0, 0, 0);
        int keyRow = 0;
        for (const auto& [key, action] : shortcuts) {
            auto* keyLabel = textLabel(key, keys, 0.85, true, true);
            QFont mono = keyLabel->font();
            mono.setFamily(QStringLiteral("monospace"));
            keyLabel->setFont(mono);
            keyLabel->setFixedWidth(56);
            keyGrid->addWidget(keyLabel, keyRow, 0);
            keyGrid->addWidget(textLabel(action, keys, 0.85, false, true), keyRow, 1);
            ++keyRow;
        }
        keyGrid->setColumnStretch(1, 1);
        column->addWidget(keys);
    }
    column->addStretch(1);
    return page;
}

} // namespace

OnboardingView::OnboardingView(qint64 totalPages, QWidget* parent) : QWidget(parent), m_totalPages(totalPages)
{
    setObjectName(QStringLiteral("onboarding"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_pages = new QStackedWidget(this);
    m_pages->addWidget(welcomePage());
    // "Mac" in the original stands for the computer running the app.
    m_pages->addWidget(guidePage(
        QStringLiteral("連接你的設備"),
        {{"iphone", "📱", "iPhone / iPad", "USB 需啟用「開發者模式」；Wi-Fi 需與電腦同網段"},
         {"candybarphone", "📟", "Android", "開啟 USB 偵錯，並安裝輔助程式 Orvex Tovrin"},
         {"laptopcomputer", "💻", "模擬器 / AVD", "未啟動的 AVD 也會列出，點下去自動啟動"}},
        "lightbulb", "💡", QStringLiteral("提示"),
        {QStringLiteral("• 預設自動偵測，設備出現在右側面板的「設備」分頁，點一下就連線"),
         QStringLiteral("• 以 Wi-Fi adb 連線的 Android 設備，從右側面板「Android 設備」群組的 + 號新增")}));
    // The hints name the window as it is: search is the toolbar's field at the top centre, and the panel's
    // tabs read 設備 / 標記 / 路線.
    m_pages->addWidget(guidePage(
        QStringLiteral("地圖操作指南"),
        {{"cursorarrow.click", "🖱", "左鍵單擊", "設置目標位置（會自動抓 10 公尺內的地標）"},
         {"rectangle.and.hand.point.up.left.fill", "✋", "Shift + 左鍵", "在地圖累積黃點，自動組合成「單次行進」路線"},
         {"cursorarrow.rays", "☰", "右鍵", "彈出選單（瞬移到此點、儲存為標記、複製座標）"},
         {"hand.draw", "✍", "拖拽座標標記", "微調目標位置"},
         {"magnifyingglass", "⇕", "滾輪 / 觸控板雙指", "縮放地圖"}},
        "lightbulb", "💡", QStringLiteral("提示"),
        {QStringLiteral("• 工具列正中的搜尋欄可搜地址、座標、地標，選一個就立刻設為目標位置"),
         QStringLiteral("• 右側面板分「設備 / 標記 / 路線」三個分頁，標記與路線都在這裡管理")}));
    // The control menu's shortcuts use Ctrl where the original used the Command key.
    m_pages->addWidget(guidePage(
        QStringLiteral("開始 GPS 模擬"),
        {{"location.north.line.fill", "➤", "瞬移", "點地圖選好目標後按 Ctrl+P，GPS 立即跳到該位置"},
         {"point.topleft.down.curvedto.point.bottomright.up", "⤳", "單次行進", "Shift + 左鍵加幾個黃點，按 Ctrl+R 開始走"},
         {"point.topleft.down.to.point.bottomright.curvepath.fill", "〰", "儲存路線",
          "在右側面板的「路線」分頁建立、儲存、匯入匯出 GPX"}},
        "keyboard", "⌨", QStringLiteral("快捷鍵"), {},
        {{QStringLiteral("Ctrl+P"), QStringLiteral("瞬移")},
         {QStringLiteral("Ctrl+R"), QStringLiteral("開始 / 繼續")},
         {QStringLiteral("Ctrl+S"), QStringLiteral("停止模擬")},
         {QStringLiteral("Ctrl+."), QStringLiteral("清除地圖")}}));
    column->addWidget(m_pages, 1);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 10, 16, 10);
    bar->setSpacing(8);
    auto* dots = new QHBoxLayout;
    dots->setSpacing(6);
    for (qint64 i = 0; i < m_totalPages; ++i) {
        auto* dot = new QWidget(this);
        dot->setFixedSize(8, 8);
        m_dots.append(dot);
        dots->addWidget(dot);
    }
    bar->addLayout(dots);
    bar->addStretch(1);
    m_back = new QPushButton(QStringLiteral("上一步"), this);
    m_next = new QPushButton(QStringLiteral("下一步"), this);
    m_finish = new QPushButton(QStringLiteral("開始使用 Orvex"), this);
    m_finish->setStyleSheet(QStringLiteral(
        "QPushButton { background: palette(highlight); color: palette(highlighted-text); border-radius: 5px;"
        " padding: 4px 12px; }"));
    // Return always means the forward button on show: the buttons never hold the focus that would take it.
    for (QPushButton* button : {m_back, m_next, m_finish}) {
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::NoFocus);
    }
    bar->addWidget(m_back);
    bar->addWidget(m_next);
    bar->addWidget(m_finish);
    column->addLayout(bar);

    connect(m_back, &QPushButton::clicked, this, &OnboardingView::goBack);
    connect(m_next, &QPushButton::clicked, this, &OnboardingView::goForward);
    connect(m_finish, &QPushButton::clicked, this, &OnboardingView::finished);
    setFocusPolicy(Qt::StrongFocus);
    refresh();
}

void OnboardingView::setCurrentPage(qint64 page)
{
    m_currentPage = page;
    refresh();
}

void OnboardingView::goBack()
{
    if (m_currentPage >= 1)
        setCurrentPage(m_currentPage - 1);
}

void OnboardingView::goForward()
{
    if (m_currentPage < m_totalPages - 1)
        setCurrentPage(m_currentPage + 1);
}

int OnboardingView::shownPage() const
{
    return m_pages->currentIndex();
}

int OnboardingView::accentDot() const
{
    for (int i = 0; i < m_dots.size(); ++i)
        if (m_dots[i]->property("accent").toBool())
            return i;
    return -1;
}

void OnboardingView::refresh()
{
    m_pages->setCurrentIndex(m_currentPage >= 1 && m_currentPage <= 3 ? int(m_currentPage) : 0);
    for (int i = 0; i < m_dots.size(); ++i) {
        const bool accent = i == m_currentPage;
        m_dots[i]->setProperty("accent", accent);
        m_dots[i]->setStyleSheet(accent ? QStringLiteral("background: palette(highlight); border-radius: 4px;")
                                        : QStringLiteral("background: rgba(128,128,128,77); border-radius: 4px;"));
    }
    m_back->setVisible(m_currentPage >= 1);
    const bool last = m_currentPage >= m_totalPages - 1;
    m_next->setVisible(!last);
    m_finish->setVisible(last);
}

void OnboardingView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_currentPage >= m_totalPages - 1)
            Q_EMIT finished();
        else
            goForward();
        return;
    case Qt::Key_Escape:
        // Closing the guide any other way counts as having been through it.
        Q_EMIT finished();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace orvex
