// The frame both marketplace detail sheets share: a header with the close button (Escape), the scrolling body
// that follows the model's load state, and a footer with the community-page link and the download button. The
// subclasses draw only the loaded details. Every text from the service is shown as plain text.
#pragma once

#include "Orvex/Marketplace/MarketplaceDetailModel.h"

#include <QLayout>
#include <QList>
#include <QPixmap>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace orvex {

namespace sharewidgets {
class BusyButton;
}

struct MarketplaceOwnerDto;

// Children in rows, left to right, wrapping to a new row `spacing` below when the next one would pass the right
// edge; a child wider than the row stays alone on it at its full width.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 6);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
    int m_spacing;
};

class MarketplaceDetailSheet : public QWidget {
    Q_OBJECT
public:
    struct Texts {
        QString title;        // "地點詳情"
        QString downloadHelp; // the download button's help text
        QString communityPath; // "community/poi/" + the id as the map gave it
        QSize size;
    };
    ~MarketplaceDetailSheet() override;

    MarketplaceDetailModelBase& model() const { return *m_model; }
    QPushButton* closeButton() const { return m_close; }
    QPushButton* linkButton() const { return m_link; }
    QPushButton* downloadButton() const;
    // The body's current content (loading, failed or the details).
    QWidget* body() const;
    // The community page the link button opens.
    QUrl communityPage() const;

protected:
    // Takes the model over: it is released (and lives on while its work runs) when the sheet goes.
    MarketplaceDetailSheet(MarketplaceDetailModelBase* model, Texts texts, std::function<void()> onInstalled,
                           std::function<void()> onClose, QWidget* parent);

    // The column of the loaded details, or null while nothing is loaded.
    virtual QWidget* buildDetails() = 0;
    // Runs the model's load / install.
    virtual QCoro::Task<> runLoad() = 0;
    virtual QCoro::Task<bool> runInstall() = 0;

    // Pieces of the details both sheets draw.
    static QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);
    static QWidget* titleRow(const QString& symbol, const QString& title);
    static QWidget* ratingLabel(double averageRating, qint64 ratingCount);
    static QWidget* countLabel(const QString& symbol, qint64 count, const QString& suffix);
    QWidget* authorRow(const MarketplaceOwnerDto& owner);
    static QWidget* descriptionBlock(const QString& description);
    static QWidget* tagsBlock(const QStringList& tags);
    // The download error in red under the details, when there is one.
    QWidget* installErrorLabel() const;
    static QWidget* coverLabel(const QImage& image, int maxHeight);
    static QWidget* captionLabel(const QString& text);
    static QWidget* symbolIcon(const QString& symbol, const QColor& color, int size);
    // Secondary text and symbols.
    static QColor secondaryColor();
    // `text` drawn in `color`.
    static QLabel* tintedLabel(const QString& text, const QColor& color);

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void refresh();
    void finish(const std::function<void()>& callback);
    QCoro::Task<> install();
    QCoro::Task<> loadAvatar(QUrl url, QPointer<QLabel> label);

    MarketplaceDetailModelBase* m_model;
    Texts m_texts;
    std::function<void()> m_onInstalled;
    std::function<void()> m_onClose;
    bool m_finished = false;
    bool m_avatarRequested = false;
    QPixmap m_avatar;
    QScrollArea* m_scroll;
    QPushButton* m_close;
    QPushButton* m_link;
    sharewidgets::BusyButton* m_download;
};

} // namespace orvex
