// The device details sheet: a header with the device's kind and name, read-only sections whose values the user
// can select, a copy button for the identifier, and "關閉" as the default button.
#pragma once

#include "Orvex/Inspector/DeviceDetailsSheet.h"

#include <QDialog>

class QPushButton;
class QToolButton;

namespace orvex {

class DeviceDetailsSheetView : public QDialog {
    Q_OBJECT
public:
    explicit DeviceDetailsSheetView(DeviceDetailsSheet sheet, QWidget* parent = nullptr);

    QPushButton* closeButton() const { return m_closeButton; }
    QToolButton* copyButton() const { return m_copyButton; }

    // Escape, the window's close button and "關閉" all close through the owner's handler.
    void reject() override;

private:
    DeviceDetailsSheet m_sheet;
    QPushButton* m_closeButton = nullptr;
    QToolButton* m_copyButton = nullptr;
};

} // namespace orvex
