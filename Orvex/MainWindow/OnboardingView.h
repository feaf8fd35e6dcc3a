// The welcome guide shown over the main window until the user has been through it once: four pages (welcome,
// connecting devices, the map, simulating) with a page indicator, back, next and finish.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace orvex {

class OnboardingView : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingView(qint64 totalPages = 4, QWidget* parent = nullptr);

    qint64 currentPage() const { return m_currentPage; }
    qint64 totalPages() const { return m_totalPages; }
    // Shows page 1, 2 or 3 for those numbers and the welcome page for any other.
    void setCurrentPage(qint64 page);
    void goBack();
    void goForward();

    QPushButton* backButton() const { return m_back; }
    QPushButton* nextButton() const { return m_next; }
    QPushButton* finishButton() const { return m_finish; }
    // Index of the page on show (0 to 3).
    int shownPage() const;
    QList<QWidget*> dots() const { return m_dots; }
    int accentDot() const;

Q_SIGNALS:
    // The user finished the tour; the presenter records it and closes the guide.
    void finished();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    qint64 m_totalPages;
    qint64 m_currentPage = 0;
    QStackedWidget* m_pages;
    QList<QWidget*> m_dots;
    QPushButton* m_back;
    QPushButton* m_next;
    QPushButton* m_finish;
};

} // namespace orvex
