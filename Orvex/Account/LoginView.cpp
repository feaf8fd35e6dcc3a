#include "Orvex/Account/LoginView.h"

#include "Orvex/Account/AccountViewStyle.h"
#include "Orvex/Platform/SymbolIcons.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

QFont sized(const QWidget* widget, int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont font = widget->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QColor secondaryColor(const QWidget* widget)
{
    return widget->palette().color(QPalette::PlaceholderText);
}

QLabel* symbolLabel(const QString& symbol, const QColor& color, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    const QPixmap pixmap = SymbolIcons::pixmap(symbol, color, size, parent->devicePixelRatioF());
    if (!pixmap.isNull())
        label->setPixmap(pixmap);
    label->setFixedHeight(size);
    return label;
}

QLabel* textLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QProgressBar* busyBar(int width, int height, QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(width, height);
    return bar;
}

} // namespace

LoginView::LoginView(DeviceFlowCoordinator& coordinator, std::function<void()> onClose, QWidget* parent)
    : LoginView(coordinator, std::move(onClose), [](const QUrl& url) { QDesktopServices::openUrl(url); },
                Clock::system(), parent)
{
}

LoginView::LoginView(DeviceFlowCoordinator& coordinator, std::function<void()> onClose,
                     DeviceFlowCoordinator::URLOpener openURL, Clock& clock, QWidget* parent)
    : QWidget(parent), m_model(new LoginViewModel(coordinator, std::move(onClose), std::move(openURL), clock, this))
{
    setObjectName(u"loginView"_s);
    setFixedWidth(fixedWidth);
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(16);

    column->addWidget(symbolLabel(u"person.crop.circle.badge.checkmark"_s, palette().color(QPalette::Highlight), 48, this));
    m_title = textLabel(QString(), this);
    m_title->setObjectName(u"loginTitle"_s);
    m_title->setFont(sized(this, AccountViewStyle::title3Size, QFont::DemiBold));
    column->addWidget(m_title);

    // Progress while the code is asked for.
    m_progressBlock = new QWidget(this);
    {
        auto* layout = new QVBoxLayout(m_progressBlock);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        layout->addWidget(busyBar(160, 10, m_progressBlock), 0, Qt::AlignHCenter);
        layout->addWidget(textLabel(LoginViewModel::blockText(LoginViewModel::State::starting()), m_progressBlock));
    }
    column->addWidget(m_progressBlock);

    // The code to enter, and the way back to the page.
    m_waitingBlock = new QWidget(this);
    {
        auto* layout = new QVBoxLayout(m_waitingBlock);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* prompt = textLabel(u"請於瀏覽器完成登入授權"_s, m_waitingBlock);
        prompt->setFont(sized(this, AccountViewStyle::calloutSize));
        setTextColor(prompt, secondaryColor(this));
        layout->addWidget(prompt);
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        row->addStretch();
        auto* caption = textLabel(u"授權碼："_s, m_waitingBlock);
        setTextColor(caption, secondaryColor(this));
        row->addWidget(caption);
        m_userCode = textLabel(QString(), m_waitingBlock);
        m_userCode->setObjectName(u"userCode"_s);
        QFont code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        code.setPixelSize(AccountViewStyle::title3Size);
        code.setWeight(QFont::DemiBold);
        m_userCode->setFont(code);
        m_userCode->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        row->addWidget(m_userCode);
        row->addStretch();
        layout->addLayout(row);
        layout->addSpacing(8);
        layout->addWidget(busyBar(96, 6, m_waitingBlock), 0, Qt::AlignHCenter);
        auto* reopen = new QPushButton(u"重新開啟瀏覽器"_s, m_waitingBlock);
        reopen->setObjectName(u"reopenBrowser"_s);
        reopen->setFlat(true);
        reopen->setAutoDefault(false);
        reopen->setCursor(Qt::PointingHandCursor);
        reopen->setFont(sized(this, AccountViewStyle::calloutSize));
        reopen->setStyleSheet(u"QPushButton { color: %1; border: none; }"_s.arg(palette().color(QPalette::Link).name()));
        connect(reopen, &QPushButton::clicked, m_model, &LoginViewModel::reopenBrowser);
        layout->addWidget(reopen, 0, Qt::AlignHCenter);
    }
    column->addWidget(m_waitingBlock);

    m_successBlock = new QWidget(this);
    {
        auto* layout = new QVBoxLayout(m_successBlock);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        layout->addWidget(symbolLabel(u"checkmark.circle.fill"_s, AccountViewStyle::systemGreen(),
                                      AccountViewStyle::titleSize, m_successBlock));
        auto* done = textLabel(u"登入成功"_s, m_successBlock);
        done->setFont(sized(this, AccountViewStyle::headlineSize, QFont::DemiBold));
        layout->addWidget(done);
    }
    column->addWidget(m_successBlock);

    // The failure, cancelled or expired notice; the failure text comes from the service and stays plain text.
    m_message = textLabel(QString(), this);
    m_message->setObjectName(u"loginMessage"_s);
    m_message->setWordWrap(true);
    column->addWidget(m_message);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch();
    auto makeButton = [&](LoginViewModel::Button which, const char* name) {
        auto* button = new QPushButton(LoginViewModel::buttonTitle(which), this);
        button->setObjectName(QString::fromLatin1(name));
        // Return belongs to the view's key handling, not to whichever button has the focus.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, m_model, [this, which] { m_model->press(which); });
        buttons->addWidget(button);
        return button;
    };
    m_cancel = makeButton(LoginViewModel::Button::cancel, "cancelButton");
    m_close = makeButton(LoginViewModel::Button::close, "closeButton");
    m_close->setDefault(true);
    m_retry = makeButton(LoginViewModel::Button::retry, "retryButton");
    buttons->addStretch();
    column->addLayout(buttons);

    connect(m_model, &LoginViewModel::stateChanged, this, &LoginView::refresh);
    refresh();
}

void LoginView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        setFocus(Qt::OtherFocusReason);
        m_model->appear();
    }
}

void LoginView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        m_model->pressEscape();
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return does nothing while the sign-in runs; it is taken here so the dialog around us does not act.
        m_model->pressReturn();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void LoginView::refresh()
{
    const LoginViewModel::State& state = m_model->state();
    const LoginViewModel::Block block = LoginViewModel::block(state.kind);
    m_title->setText(LoginViewModel::title(state.kind));
    m_progressBlock->setVisible(block == LoginViewModel::Block::progress);
    m_waitingBlock->setVisible(block == LoginViewModel::Block::waiting);
    m_userCode->setText(state.userCode);
    m_successBlock->setVisible(block == LoginViewModel::Block::success);
    const bool message = block == LoginViewModel::Block::failed || block == LoginViewModel::Block::cancelled
                         || block == LoginViewModel::Block::expired;
    m_message->setVisible(message);
    if (message) {
        m_message->setText(LoginViewModel::blockText(state));
        const bool failed = block == LoginViewModel::Block::failed;
        m_message->setFont(failed ? sized(this, AccountViewStyle::calloutSize) : font());
        setTextColor(m_message, failed ? AccountViewStyle::systemRed() : secondaryColor(this));
    }
    const QList<LoginViewModel::Button> shown = LoginViewModel::buttons(state.kind);
    m_cancel->setVisible(shown.contains(LoginViewModel::Button::cancel));
    m_close->setVisible(shown.contains(LoginViewModel::Button::close));
    m_retry->setVisible(shown.contains(LoginViewModel::Button::retry));
    // The height follows the state block, and so does the sheet around the view, whenever the state changes: before
    // the sheet is shown, while it is being shown (an offline failure lands as the sign-in starts) or after. The
    // layouts between here and the window would otherwise bring the new state in only on a later turn, or keep the
    // height they measured for the state before, and the buttons under a failure text would be cut.
    updateGeometry();
    adjustSize();
    QWidget* host = window();
    if (host == this)
        return;
    for (QWidget* widget = parentWidget(); widget; widget = widget->parentWidget()) {
        if (QLayout* layout = widget->layout()) {
            layout->invalidate();
            layout->activate();
        }
        if (widget == host)
            break;
    }
    const bool hostShown = host->isVisible();
    host->adjustSize();
    // A window not yet shown still sizes itself as it appears (its style may change the measure then).
    if (!hostShown)
        host->setAttribute(Qt::WA_Resized, false);
}

QSize LoginView::sizeHint() const
{
    // The width is fixed, so the height the view needs is the one for that width. A wrapped failure text would
    // otherwise be measured on a wider line, and the window around the sheet would be too short for the buttons.
    QSize hint = QWidget::sizeHint();
    if (QLayout* column = layout(); column && column->hasHeightForWidth())
        hint.setHeight(qMax(hint.height(), column->totalHeightForWidth(fixedWidth)));
    return hint;
}

} // namespace orvex
