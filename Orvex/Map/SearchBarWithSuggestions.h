// The toolbar's search control: a magnifying-glass button that unfolds a field, with the suggestions in a list
// that opens under it without taking the keyboard from the field. It draws and forwards to `SearchBarModel`.
#pragma once

#include <QPointer>
#include <QWidget>

class QLineEdit;
class QListWidget;
class QProgressBar;
class QToolButton;

namespace orvex {

class SearchBarModel;

class SearchBarWithSuggestions : public QWidget {
    Q_OBJECT
public:
    static constexpr int kExpandedWidth = 200;

    explicit SearchBarWithSuggestions(SearchBarModel& model, QWidget* parent = nullptr);
    ~SearchBarWithSuggestions() override;

    QToolButton* button() const { return m_button; }
    QLineEdit* field() const { return m_field; }
    QToolButton* clearButton() const { return m_clear; }
    QListWidget* suggestionList() const { return m_list; }
    QWidget* popup() const { return m_popup; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void placePopup();

    QPointer<SearchBarModel> m_model;
    QToolButton* m_button;
    QLineEdit* m_field;
    QToolButton* m_clear;
    QProgressBar* m_busy;
    QWidget* m_popup;
    QListWidget* m_list;
    QWidget* m_status;
    bool m_refreshing = false;
};

} // namespace orvex
