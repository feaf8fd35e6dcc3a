// The sheet for adding an Android device over Wi-Fi: mode switch, help, the address, port and code fields, the
// failure in a red box, and the footer buttons; it draws the presenter's state and forwards the user's input.
#pragma once

#include "Orvex/Inspector/AddWiFiAndroidSheet.h"

#include <QDialog>
#include <QPointer>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace orvex {

class BusySpinner;

class AddWiFiAndroidSheetView : public QDialog {
    Q_OBJECT
public:
    explicit AddWiFiAndroidSheetView(AddWiFiAndroidSheet* sheet, QWidget* parent = nullptr);

    QLineEdit* hostField() const { return m_host; }
    QLineEdit* pairPortField() const { return m_pairPort; }
    QLineEdit* pairCodeField() const { return m_pairCode; }
    QLineEdit* connectPortField() const { return m_connectPort; }
    QPushButton* primaryButton() const { return m_primary; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* errorLabel() const { return m_error; }
    QPushButton* modeButton(AddWiFiAndroidSheet::Mode mode) const;

    // Escape and the window's close button cancel like "取消", and like it do nothing while adb runs.
    void reject() override;

private:
    void refresh();

    QPointer<AddWiFiAndroidSheet> m_sheet;
    QButtonGroup* m_modes = nullptr;
    QList<QLabel*> m_help;
    QWidget* m_pairPortRow = nullptr;
    QWidget* m_pairCodeRow = nullptr;
    QLineEdit* m_host = nullptr;
    QLineEdit* m_pairPort = nullptr;
    QLineEdit* m_pairCode = nullptr;
    QLineEdit* m_connectPort = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_primary = nullptr;
    BusySpinner* m_spinner = nullptr;
};

} // namespace orvex
