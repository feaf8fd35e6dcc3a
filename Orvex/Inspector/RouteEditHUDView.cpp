#include "Orvex/Inspector/RouteEditHUDView.h"

#include "Orvex/Inspector/InlineEditField.h"
#include "Orvex/Inspector/RowPainting.h"
#include "Orvex/Platform/SymbolIcons.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

QToolButton* symbolButton(QWidget* parent, const QString& objectName, int size)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIconSize(QSize(size, size));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel* symbolLabel(QWidget* parent, const QString& symbol, const QColor& color, int size)
{
    auto* label = new QLabel(parent);
    label->setPixmap(SymbolIcons::pixmap(symbol, color, size, parent->devicePixelRatioF()));
    return label;
}

} // namespace

RouteEditHUDView::RouteEditHUDView(RouteEditHUD hud, QWidget* parent) : EditPanelFrame(parent), m_hud(std::move(hud))
{
    setObjectName(u"routeEditHUD"_s);
    const QPalette& pal = palette();
    QFont caption = RowPainting::captionFont(font());

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(symbolLabel(this, u"map"_s, RowPainting::color(RowColor::accent, pal), 16));
    m_name = new QLabel(this);
    m_name->setObjectName(u"routeName"_s);
    m_name->setTextFormat(Qt::PlainText);
    m_name->setMinimumWidth(120);
    m_name->setToolTip(u"點擊編輯名稱"_s);
    m_name->setCursor(Qt::IBeamCursor);
    m_name->installEventFilter(this);
    header->addWidget(m_name, 1);
    column()->addLayout(header);

    m_status = new QLabel(this);
    m_status->setFont(caption);
    m_status->setForegroundRole(QPalette::PlaceholderText);
    column()->addWidget(m_status);

    auto* modes = new QHBoxLayout;
    modes->setSpacing(10);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    for (MovementMode mode : {MovementMode::walk, MovementMode::car, MovementMode::direct}) {
        QToolButton* button = symbolButton(this, u"mode-"_s + toRaw(mode), 16);
        button->setCheckable(true);
        button->setAutoRaise(false);
        button->setIcon(SymbolIcons::icon(RouteEditHUD::modeIcon(mode)));
        button->setToolTip(RouteEditHUD::modeTooltip());
        connect(button, &QToolButton::clicked, this, [this, mode] {
            m_hud.chooseMode(mode);
            refresh();
        });
        m_modeButtons.append(button);
        segments->addWidget(button);
    }
    modes->addLayout(segments);
    auto* returnGroup = new QHBoxLayout;
    returnGroup->setSpacing(4);
    QLabel* returnIcon = symbolLabel(this, u"arrow.trianglehead.counterclockwise"_s,
                                     RowPainting::color(RowColor::secondary, pal), 12);
    returnIcon->setToolTip(u"回起點"_s);
    returnGroup->addWidget(returnIcon);
    m_returnToStart = new QCheckBox(this);
    m_returnToStart->setObjectName(u"returnToStart"_s);
    m_returnToStart->setToolTip(u"回起點"_s);
    connect(m_returnToStart, &QCheckBox::clicked, this, [this](bool checked) {
        m_hud.setReturnToStart(checked);
        refresh();
    });
    returnGroup->addWidget(m_returnToStart);
    modes->addLayout(returnGroup);
    modes->addStretch(1);
    m_distance = new QLabel(this);
    m_distance->setObjectName(u"routeDistance"_s);
    m_distance->setFont(caption);
    m_distance->setForegroundRole(QPalette::PlaceholderText);
    m_distance->setToolTip(u"依目前路線規劃方式計算的總距離"_s);
    modes->addWidget(m_distance);
    column()->addLayout(modes);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column()->addWidget(divider);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(6);
    m_undo = symbolButton(this, u"undo"_s, 20);
    m_undo->setToolTip(u"還原上一步"_s);
    connect(m_undo, &QToolButton::clicked, this, [this] { m_hud.undo(); });
    m_redo = symbolButton(this, u"redo"_s, 20);
    m_redo->setToolTip(u"重做"_s);
    connect(m_redo, &QToolButton::clicked, this, [this] { m_hud.redo(); });
    m_finish = symbolButton(this, u"finish"_s, 24);
    connect(m_finish, &QToolButton::clicked, this, [this] { m_hud.finish(); });
    m_cancel = symbolButton(this, u"cancel"_s, 24);
    m_cancel->setToolTip(u"取消路線建立"_s);
    m_cancel->setIcon(SymbolIcons::icon(u"xmark.circle.fill"_s, RowPainting::color(RowColor::red, pal)));
    connect(m_cancel, &QToolButton::clicked, this, [this] { m_hud.cancel(); });
    actions->addWidget(m_undo);
    actions->addWidget(m_redo);
    actions->addStretch(1);
    actions->addWidget(m_finish);
    actions->addWidget(m_cancel);
    column()->addLayout(actions);

    refresh();
}

void RouteEditHUDView::setHUD(RouteEditHUD hud)
{
    hud.editingName = m_hud.editingName;
    hud.isEditing = m_hud.isEditing;
    m_hud = std::move(hud);
    refresh();
}

QToolButton* RouteEditHUDView::modeButton(MovementMode mode) const
{
    const int index = mode == MovementMode::walk ? 0 : mode == MovementMode::car ? 1 : 2;
    return m_modeButtons.value(index);
}

bool RouteEditHUDView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_name && event->type() == QEvent::MouseButtonRelease && !m_hud.isEditing) {
        m_hud.beginRename();
        refresh();
        return true;
    }
    return EditPanelFrame::eventFilter(watched, event);
}

void RouteEditHUDView::endRename(bool commit)
{
    if (!m_hud.isEditing)
        return;
    if (commit)
        m_hud.commitRename();
    else
        m_hud.cancelRename();
    refresh();
}

void RouteEditHUDView::refresh()
{
    const QPalette& pal = palette();
    m_name->setText(m_hud.route.name);
    if (m_hud.isEditing && !m_renameField) {
        m_renameField = new InlineEditField(
            m_hud.editingName, [this](const QString& text) { m_hud.editingName = text; },
            [this] { endRename(true); }, [this] { endRename(false); }, this);
        m_renameField->setObjectName(u"routeRenameField"_s);
        m_renameField->setMinimumWidth(160);
        static_cast<QHBoxLayout*>(column()->itemAt(0)->layout())->insertWidget(2, m_renameField, 1);
        m_renameField->show();
    } else if (!m_hud.isEditing && m_renameField) {
        // Not deleted here: the field may be inside its own key or focus handler.
        m_renameField->hide();
        m_renameField->deleteLater();
        m_renameField = nullptr;
    }
    m_name->setVisible(!m_hud.isEditing);
    m_status->setText(m_hud.statusText());
    for (MovementMode mode : {MovementMode::walk, MovementMode::car, MovementMode::direct}) {
        QToolButton* button = modeButton(mode);
        button->setChecked(mode == m_hud.selectedTransportMode);
        button->setEnabled(!m_hud.isTransportModeDisabled && m_hud.areSettingsEnabled());
    }
    m_returnToStart->setChecked(m_hud.isReturnToStart);
    m_returnToStart->setEnabled(m_hud.areSettingsEnabled());
    m_distance->setText(RouteEditHUD::distanceText(m_hud.totalDistanceMeters));
    m_undo->setEnabled(m_hud.isUndoEnabled());
    m_undo->setIcon(SymbolIcons::icon(u"arrow.uturn.backward"_s, RowPainting::color(m_hud.undoColor(), pal)));
    m_redo->setEnabled(m_hud.isRedoEnabled());
    m_redo->setIcon(SymbolIcons::icon(u"arrow.uturn.forward"_s, RowPainting::color(m_hud.redoColor(), pal)));
    m_finish->setEnabled(m_hud.isFinishEnabled());
    m_finish->setToolTip(m_hud.finishTooltip());
    m_finish->setIcon(SymbolIcons::icon(u"checkmark.circle.fill"_s, RowPainting::color(m_hud.finishColor(), pal)));
}

} // namespace orvex
