#include "Orvex/Inspector/BookmarkEditHUDView.h"

#include "Orvex/Inspector/AutoFocusedTextField.h"
#include "Orvex/Inspector/RowPainting.h"
#include "Orvex/Platform/SymbolIcons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace orvex {

BookmarkEditHUDView::BookmarkEditHUDView(BookmarkEditHUD hud, QWidget* parent)
    : EditPanelFrame(parent), m_hud(std::move(hud))
{
    setObjectName(u"bookmarkEditHUD"_s);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    m_symbol = new QLabel(this);
    m_symbol->setFixedWidth(20);
    header->addWidget(m_symbol);
    m_title = new AutoFocusedTextField(
        m_hud.title, [this](const QString& text) { m_hud.typeTitle(text); }, true, [this] { m_hud.commitTitle(); },
        [this] { m_hud.cancel(); }, this);
    m_title->setObjectName(u"bookmarkTitleField"_s);
    m_title->setMinimumWidth(160);
    header->addWidget(m_title, 1);
    column()->addLayout(header);

    m_coordinate = new QLabel(this);
    m_coordinate->setObjectName(u"bookmarkCoordinate"_s);
    QFont caption = RowPainting::captionFont(font());
    caption.setStyleHint(QFont::Monospace);
    m_coordinate->setFont(caption);
    m_coordinate->setForegroundRole(QPalette::PlaceholderText);
    column()->addWidget(m_coordinate);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column()->addWidget(divider);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addStretch(1);
    m_finish = new QToolButton(this);
    m_finish->setObjectName(u"finish"_s);
    m_finish->setAutoRaise(true);
    m_finish->setIconSize(QSize(24, 24));
    connect(m_finish, &QToolButton::clicked, this, [this] { m_hud.finish(); });
    m_cancel = new QToolButton(this);
    m_cancel->setObjectName(u"cancel"_s);
    m_cancel->setAutoRaise(true);
    m_cancel->setIconSize(QSize(24, 24));
    m_cancel->setToolTip(u"取消"_s);
    m_cancel->setIcon(SymbolIcons::icon(u"xmark.circle.fill"_s, RowPainting::color(RowColor::red, palette())));
    connect(m_cancel, &QToolButton::clicked, this, [this] { m_hud.cancel(); });
    buttons->addWidget(m_finish);
    buttons->addWidget(m_cancel);
    column()->addLayout(buttons);
    refresh();
}

void BookmarkEditHUDView::setHUD(BookmarkEditHUD hud)
{
    m_hud = std::move(hud);
    refresh();
}

void BookmarkEditHUDView::refresh()
{
    const QPalette& pal = palette();
    m_symbol->setPixmap(SymbolIcons::pixmap(m_hud.shownSymbolName(), RowPainting::color(RowColor::accent, pal), 16,
                                            devicePixelRatioF()));
    m_title->updateText(m_hud.title);
    m_coordinate->setText(m_hud.coordinateText());
    m_finish->setEnabled(m_hud.isFinishEnabled());
    m_finish->setToolTip(m_hud.finishTooltip());
    m_finish->setIcon(SymbolIcons::icon(u"checkmark.circle.fill"_s, RowPainting::color(m_hud.finishColor(), pal)));
}

} // namespace orvex
