#include "Orvex/MainWindow/RouteNamePrompt.h"

#include "Orvex/MainWindow/MainScene.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

namespace orvex {

QCoro::Task<std::optional<QString>> RouteNamePrompt::ask(QWidget* parent, QString proposed)
{
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("routeNamePrompt"));
    dialog->setWindowTitle(QStringLiteral("儲存為路線"));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(dialog);
    auto* message = new QLabel(QStringLiteral("儲存為路線"), dialog);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    layout->addWidget(message);
    layout->addWidget(new QLabel(QStringLiteral("輸入路線名稱"), dialog));
    auto* field = new QLineEdit(proposed, dialog);
    field->setObjectName(QStringLiteral("routeNameField"));
    field->setPlaceholderText(QStringLiteral("路線名稱"));
    field->setFixedSize(260, 24);
    field->selectAll();
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* save = buttons->addButton(QStringLiteral("儲存"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    save->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->open();
    field->setFocus();

    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    const QString text = trimSpacesAndTabs(field->text());
    dialog->deleteLater();
    if (result != QDialog::Accepted || text.isEmpty())
        co_return std::nullopt;
    co_return text;
}

} // namespace orvex
