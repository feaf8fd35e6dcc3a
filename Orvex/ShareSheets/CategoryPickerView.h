// The two menus that file a shared item under the service's category tree: a main category and one of its
// subcategories. It keeps no state of its own: the owner hands in the tree and the load state and hears of every
// choice through `selectionChanged`.
#pragma once

#include "Orvex/Sharing/SharedCategory.h"

#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QStackedLayout;

namespace orvex {

class CategoryPickerView : public QWidget {
    Q_OBJECT
public:
    explicit CategoryPickerView(QWidget* parent = nullptr);

    // The active children of the chosen main category by sort order (ties keep the tree's order); none when no
    // main category is chosen or it is not in the list.
    static QList<SharedCategory> subcategoriesFor(const QList<SharedCategory>& categories,
                                                  const std::optional<QString>& categoryId);

    void setCategories(const QList<SharedCategory>& categories);
    void setLoading(bool loading);
    void setLoadError(const std::optional<QString>& error);
    void setSelection(const std::optional<QString>& categoryId, const std::optional<QString>& subcategoryId);

    std::optional<QString> selectedCategoryId() const { return m_categoryId; }
    std::optional<QString> selectedSubcategoryId() const { return m_subcategoryId; }

    QComboBox* mainMenu() const { return m_main; }
    QComboBox* subMenu() const { return m_sub; }
    QPushButton* retryButton() const { return m_retry; }
    // 0 loading, 1 failed, 2 the menus.
    int shownRow() const;

signals:
    void selectionChanged(std::optional<QString> categoryId, std::optional<QString> subcategoryId);
    void retryRequested();

private:
    void rebuild();
    void mainChosen(int index);
    void subChosen(int index);

    QList<SharedCategory> m_categories;
    bool m_loading = false;
    std::optional<QString> m_error;
    std::optional<QString> m_categoryId;
    std::optional<QString> m_subcategoryId;
    bool m_rebuilding = false;

    QStackedLayout* m_stack;
    QLabel* m_errorText;
    QPushButton* m_retry;
    QComboBox* m_main;
    QComboBox* m_sub;
};

} // namespace orvex
