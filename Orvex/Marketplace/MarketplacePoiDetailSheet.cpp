#include "Orvex/Marketplace/MarketplacePoiDetailSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace orvex {

MarketplacePoiDetailSheet::MarketplacePoiDetailSheet(MarketplacePoiDetailViewModel* viewModel,
                                                     std::function<void()> onInstalled, std::function<void()> onClose,
                                                     QWidget* parent)
    : MarketplaceDetailSheet(viewModel,
                             {u"地點詳情"_s, u"下載這個地點到本機書籤"_s, u"community/poi/"_s + viewModel->poiId(),
                              QSize(460, 520)},
                             std::move(onInstalled), std::move(onClose), parent),
      m_viewModel(viewModel)
{
}

QCoro::Task<> MarketplacePoiDetailSheet::runLoad()
{
    return m_viewModel->load();
}

QCoro::Task<bool> MarketplacePoiDetailSheet::runInstall()
{
    return m_viewModel->install();
}

QWidget* MarketplacePoiDetailSheet::buildDetails()
{
    const auto& state = m_viewModel->loadState();
    if (!state.detail || state.state != MarketplacePoiDetailViewModel::LoadState::Case::loaded)
        return nullptr;
    const MarketplacePoiDetailDto& poi = *state.detail;
    auto content = new QWidget;
    auto column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    if (m_viewModel->coverPreview())
        column->addWidget(coverLabel(*m_viewModel->coverPreview(), 180));
    column->addWidget(titleRow(poi.symbolName.value_or(u"mappin.circle"_s), poi.title));

    auto stats = new QHBoxLayout;
    stats->setSpacing(12);
    stats->addWidget(ratingLabel(poi.averageRating, poi.ratingCount));
    // Place details carry no install count: the views stand under this label.
    stats->addWidget(countLabel(u"arrow.down.circle"_s, poi.viewCount, u" 次下載"_s));
    stats->addStretch();
    column->addLayout(stats);

    column->addWidget(authorRow(poi.owner));
    if (!poi.description.isEmpty())
        column->addWidget(descriptionBlock(poi.description));
    if (!poi.tags.isEmpty())
        column->addWidget(tagsBlock(poi.tags));

    auto position = new QWidget;
    auto positionRow = new QHBoxLayout(position);
    positionRow->setContentsMargins(0, 0, 0, 0);
    positionRow->setSpacing(6);
    positionRow->addWidget(symbolIcon(u"location"_s, secondaryColor(), 14));
    auto coordinates = plainLabel(QString::asprintf("%.6f, %.6f", poi.latitude, poi.longitude));
    coordinates->setFont(QFont(u"monospace"_s, coordinates->font().pointSize() - 1));
    coordinates->setTextInteractionFlags(Qt::TextSelectableByMouse);
    positionRow->addWidget(coordinates, 1);
    column->addWidget(position);

    if (QWidget* error = installErrorLabel())
        column->addWidget(error);
    // The spare height goes below the details, never between their rows.
    column->addStretch(1);
    return content;
}

} // namespace orvex
