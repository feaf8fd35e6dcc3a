#include "Orvex/Platform/FileDialogFolders.h"

#include "Orvex/Platform/UserDefaults.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace orvex {

FileDialogFolders::FileDialogFolders(UserDefaults& defaults) : m_defaults(defaults) {}

QString FileDialogFolders::startFolder(const QString& kind) const
{
    const QString last = m_defaults.stringValue(key(kind)).value_or(QString());
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    return QDir::homePath();
}

void FileDialogFolders::remember(const QString& kind, const QString& chosenFile)
{
    if (chosenFile.isEmpty())
        return;
    const QString folder = QFileInfo(chosenFile).absolutePath();
    if (QFileInfo(folder).isDir())
        m_defaults.setString(key(kind), folder);
}

void FileDialogFolders::prepare(QFileDialog& dialog, const QString& kind)
{
    dialog.setDirectory(startFolder(kind));
    // The folders object may be a temporary; the settings it writes to outlive the dialog.
    UserDefaults* defaults = &m_defaults;
    QObject::connect(&dialog, &QFileDialog::fileSelected, &dialog, [defaults, kind](const QString& file) {
        FileDialogFolders(*defaults).remember(kind, file);
    });
}

} // namespace orvex
