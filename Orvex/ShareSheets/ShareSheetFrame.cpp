#include "Orvex/ShareSheets/ShareSheetFrame.h"

#include "Orvex/Inspector/BusySpinner.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SymbolIcons.h"
#include "Orvex/ShareSheets/CategoryPickerView.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

// The tasks hold the model, not the sheet: a request that ends after the sheet closed still reports.
QCoro::Task<> keepingModel(std::shared_ptr<ShareFormModel> model, QCoro::Task<> task)
{
    co_await task;
    Q_UNUSED(model);
}

QCoro::Task<> runWithdrawal(std::shared_ptr<ShareFormModel> model, std::function<void()> done)
{
    // Awaited on its own line: GCC 12 miscompiles a co_await inside a condition.
    const bool gone = co_await model->unshare();
    if (gone && done)
        done();
}

// The category tree and the cloud copy are asked for at once; their answers may come in either order.
QCoro::Task<> runStartup(std::shared_ptr<ShareFormModel> model, std::function<QCoro::Task<>()> extra)
{
    auto categories = model->loadCategories(false);
    auto detail = model->loadDetail();
    std::optional<QCoro::Task<>> more;
    if (extra)
        more.emplace(extra());
    co_await categories;
    co_await detail;
    if (more)
        co_await *more;
}

} // namespace

ShareSheetFrame::ShareSheetFrame(std::shared_ptr<ShareFormModel> model, std::function<void()> onUnshared,
                                 std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)), m_onUnshared(std::move(onUnshared)), m_onClose(std::move(onClose))
{
    // Filled from the item by now: nothing in it is typed yet.
    m_model->noteUntypedTexts();
}

QPushButton* ShareSheetFrame::primaryButton() const
{
    return m_primary;
}

QPushButton* ShareSheetFrame::withdrawButton() const
{
    return m_withdraw;
}

void ShareSheetFrame::detach(QCoro::Task<> task, const char* name)
{
    detachTask(keepingModel(m_model, std::move(task)), name);
}

void ShareSheetFrame::buildFrame(const Look& look, QPushButton* leading)
{
    m_look = look;
    const bool edit = m_model->mode().isEdit();
    setFixedSize(look.size);
    setWindowTitle(look.title);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    auto header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 12);
    auto headerIcon = new QLabel(this);
    headerIcon->setPixmap(SymbolIcons::pixmap(look.symbol, palette().color(QPalette::Highlight), 20));
    header->addWidget(headerIcon);
    auto headerTitle = new QLabel(look.title, this);
    QFont headline = headerTitle->font();
    headline.setBold(true);
    headerTitle->setFont(headline);
    header->addWidget(headerTitle);
    header->addStretch();
    m_column->addLayout(header);
    auto topLine = new QFrame(this);
    topLine->setFrameShape(QFrame::HLine);
    m_column->addWidget(topLine);

    m_loadingStrip = new QWidget(this);
    auto loadingRow = new QHBoxLayout(m_loadingStrip);
    loadingRow->setContentsMargins(0, 12, 0, 12);
    loadingRow->setSpacing(8);
    loadingRow->addStretch();
    loadingRow->addWidget(new BusySpinner(m_loadingStrip));
    loadingRow->addWidget(sharewidgets::hintLabel(u"載入雲端資料中…"_s, m_loadingStrip, 1.0));
    loadingRow->addStretch();
    m_column->addWidget(m_loadingStrip);

    m_failureHolder = new QWidget(this);
    auto failureLayout = new QVBoxLayout(m_failureHolder);
    failureLayout->setContentsMargins(16, 8, 16, 0);
    m_loadFailure = new sharewidgets::Banner(m_failureHolder);
    m_retryDetail = new QPushButton(u"重試"_s, m_loadFailure);
    m_retryDetail->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    static_cast<QVBoxLayout*>(m_loadFailure->layout())->addSpacing(4);
    m_loadFailure->layout()->addWidget(m_retryDetail);
    failureLayout->addWidget(m_loadFailure);
    m_column->addWidget(m_failureHolder);
    m_failureHolder->setVisible(false);

    auto scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_form = new QWidget(scroll);
    m_formColumn = new QVBoxLayout(m_form);
    m_formColumn->setContentsMargins(16, 16, 16, 16);
    m_formColumn->setSpacing(14);
    scroll->setWidget(m_form);
    m_column->addWidget(scroll, 1);

    auto bottomLine = new QFrame(this);
    bottomLine->setFrameShape(QFrame::HLine);
    m_column->addWidget(bottomLine);
    auto footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    footer->setSpacing(8);
    if (leading)
        footer->addWidget(leading);
    if (edit) {
        m_withdraw = new sharewidgets::BusyButton(u"取消分享"_s, this);
        m_withdraw->setStyleSheet(u"color: #ff3b30;"_s);
        footer->addWidget(m_withdraw);
        connect(m_withdraw, &QPushButton::clicked, this, &ShareSheetFrame::confirmWithdraw);
    }
    footer->addStretch();
    m_cancel = new QPushButton(u"取消"_s, this);
    footer->addWidget(m_cancel);
    m_primary = new sharewidgets::BusyButton(edit ? u"更新"_s : u"分享"_s, this);
    m_primary->setMinimumWidth(60);
    m_primary->setDefault(true);
    footer->addWidget(m_primary);
    m_column->addLayout(footer);

    auto escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (m_cancel->isEnabled())
            m_cancel->click();
    });
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // Return in the description is a line break, not a submit.
            if (m_description && focusWidget() == m_description)
                return;
            if (m_primary->isEnabled())
                m_primary->click();
        });
    }
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    connect(m_primary, &QPushButton::clicked, this, &ShareSheetFrame::submit);
    connect(m_retryDetail, &QPushButton::clicked, this,
            [this] { detach(m_model->loadDetail(), "重新載入雲端資料"); });
}

void ShareSheetFrame::addRow(const QString& label, bool required, bool alignTop, QWidget* content)
{
    m_formColumn->addWidget(sharewidgets::fieldRow(label, required, alignTop, content, m_form));
}

QLineEdit* ShareSheetFrame::addTextRow(const QString& label, bool required, const QString& placeholder,
                                       const QString& hint)
{
    if (hint.isEmpty()) {
        auto field = new QLineEdit(m_form);
        field->setPlaceholderText(placeholder);
        addRow(label, required, true, field);
        return field;
    }
    auto holder = new QWidget(m_form);
    auto column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto field = new QLineEdit(holder);
    field->setPlaceholderText(placeholder);
    column->addWidget(field);
    column->addWidget(sharewidgets::hintLabel(hint, holder, 0.75));
    addRow(label, required, true, holder);
    return field;
}

void ShareSheetFrame::addTitleRow(const QString& label, const QString& placeholder, const QString& hint)
{
    m_title = addTextRow(label, true, placeholder, hint);
}

void ShareSheetFrame::addCategoryRow()
{
    m_categories = new CategoryPickerView(m_form);
    addRow(u"分類"_s, true, true, m_categories);
}

void ShareSheetFrame::addDescriptionRow()
{
    m_description = new QPlainTextEdit(m_form);
    m_description->setFixedHeight(60);
    addRow(u"描述"_s, false, true, m_description);
}

void ShareSheetFrame::addTagsRow(const QString& hint)
{
    m_tags = addTextRow(u"標籤"_s, false, u"以逗號或空白分隔"_s, hint);
}

void ShareSheetFrame::addVisibilityRow()
{
    auto visibility = new QWidget(m_form);
    auto row = new QHBoxLayout(visibility);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_visibility = new QButtonGroup(visibility);
    const QString texts[] = {u"公開"_s, u"不公開列表"_s};
    for (int i = 0; i < 2; ++i) {
        auto segment = new QPushButton(texts[i], visibility);
        segment->setCheckable(true);
        m_visibility->addButton(segment, i);
        row->addWidget(segment);
    }
    row->addStretch();
    addRow(u"顯示"_s, false, true, visibility);
}

void ShareSheetFrame::finishForm()
{
    m_banner = new sharewidgets::Banner(m_form);
    m_formColumn->addWidget(m_banner);
    m_formColumn->addStretch();

    // The form writes through to the model; the model's changes come back through refresh().
    ShareFormModel* model = m_model.get();
    connect(m_title, &QLineEdit::textEdited, model, &ShareFormModel::setTitle);
    connect(m_description, &QPlainTextEdit::textChanged, this,
            [this] { m_model->setDescription(m_description->toPlainText()); });
    connect(m_tags, &QLineEdit::textEdited, model, &ShareFormModel::setTagsRaw);
    connect(m_visibility, &QButtonGroup::idClicked, this, [this](int id) {
        m_model->setVisibility(id == 1 ? SharedVisibility::unlisted : SharedVisibility::public_);
    });
    connect(m_categories, &CategoryPickerView::selectionChanged, this,
            [this](std::optional<QString> category, std::optional<QString> subcategory) {
                m_model->setCategoryId(category);
                m_model->setSubcategoryId(subcategory);
            });
    connect(m_categories, &CategoryPickerView::retryRequested, this,
            [this] { detach(m_model->loadCategories(true), "重新載入分類"); });
    connect(model, &ShareFormModel::changed, this, &ShareSheetFrame::refresh);
    refresh();
}

void ShareSheetFrame::refresh()
{
    const ShareFormModel& model = *m_model;
    const bool edit = model.mode().isEdit();
    m_loadingStrip->setVisible(edit && model.isLoadingDetail());
    if (edit && model.loadDetailError()) {
        m_loadFailure->present(u"載入失敗"_s, *model.loadDetailError());
        m_failureHolder->setVisible(true);
    } else {
        m_failureHolder->setVisible(false);
    }

    if (m_title->text() != model.title())
        m_title->setText(model.title());
    if (m_description->toPlainText() != model.description()) {
        QSignalBlocker block(m_description);
        m_description->setPlainText(model.description());
    }
    if (m_tags->text() != model.tagsRaw())
        m_tags->setText(model.tagsRaw());
    m_visibility->button(model.visibility() == SharedVisibility::unlisted ? 1 : 0)->setChecked(true);
    m_categories->setCategories(model.categories());
    m_categories->setLoading(model.isLoadingCategories());
    m_categories->setLoadError(model.categoryLoadError());
    m_categories->setSelection(model.categoryId(), model.subcategoryId());

    const auto& submitError = model.submitError();
    const auto& unshareError = model.unshareError();
    if (submitError || unshareError) {
        const bool withdrawalTitle = unshareError && (m_look.withdrawalNamesBanner || !submitError);
        const QString message = submitError.value_or(*unshareError);
        const bool news = m_banner->isHidden() || m_banner->message() != message;
        m_banner->present(withdrawalTitle ? u"取消分享失敗"_s : u"分享失敗"_s, message);
        // The banner closes the form: a failure shown there would sit below the fold while the user looks at the
        // button they pressed. Scrolled to once the layout has made room for it.
        if (news) {
            QMetaObject::invokeMethod(
                this,
                [form = QPointer<QWidget>(m_form), banner = QPointer<QWidget>(m_banner)] {
                    for (QWidget* up = form ? form->parentWidget() : nullptr; up && banner; up = up->parentWidget())
                        if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
                            scroll->ensureWidgetVisible(banner);
                            return;
                        }
                },
                Qt::QueuedConnection);
        }
    } else {
        m_banner->setVisible(false);
    }

    if (m_withdraw) {
        m_withdraw->setBusy(model.isUnsharing());
        m_withdraw->setEnabled(!model.isSubmitting() && !model.isUnsharing() && !model.isLoadingDetail());
    }
    m_cancel->setEnabled(!model.isSubmitting() && !model.isUnsharing());
    m_primary->setBusy(model.isSubmitting());
    m_primary->setEnabled(model.canSubmit() && !model.isUnsharing());
    sync();
}

void ShareSheetFrame::confirmWithdraw()
{
    auto box = new QMessageBox(QMessageBox::Warning, u"確定要取消分享嗎？"_s, u"確定要取消分享嗎？"_s,
                               QMessageBox::NoButton, this);
    box->setInformativeText(m_look.withdrawMessage);
    box->setTextFormat(Qt::PlainText);
    auto destroy = box->addButton(u"取消分享"_s, QMessageBox::DestructiveRole);
    box->addButton(u"再想想"_s, QMessageBox::RejectRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(u"unshareConfirm"_s);
    auto model = m_model;
    auto done = m_onUnshared;
    const char* task = m_look.withdrawTask;
    connect(box, &QMessageBox::buttonClicked, this, [model, done, destroy, task](QAbstractButton* button) {
        if (button == destroy)
            detachTask(runWithdrawal(model, done), task);
    });
    box->open();
}

void ShareSheetFrame::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    detachTask(runStartup(m_model, m_loadAtStart), "分享表單載入");
}

void ShareSheetFrame::closeEvent(QCloseEvent* event)
{
    // The window's own close button is "取消": refused while a request runs, and the owner hears of it either way.
    if (!m_cancel->isEnabled()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    if (m_onClose)
        m_onClose();
}

} // namespace orvex
