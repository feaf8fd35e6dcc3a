// Where the app's file dialogs open: in the folder last used for the same kind of file (GPX routes, cover images),
// or in the user's home folder the first time, never in the folder the process happened to start in.
#pragma once

#include <QString>

class QFileDialog;

namespace orvex {

class UserDefaults;

class FileDialogFolders {
public:
    explicit FileDialogFolders(UserDefaults& defaults);

    // The folder a dialog for `kind` opens in: the last one used for it while it still exists, else home.
    QString startFolder(const QString& kind) const;
    // Remembers the folder of a file the user chose for `kind`.
    void remember(const QString& kind, const QString& chosenFile);
    // Opens `dialog` in the start folder and remembers the folder of the file the user chooses in it.
    void prepare(QFileDialog& dialog, const QString& kind);

    static QString key(const QString& kind) { return QStringLiteral("fileDialog.lastFolder.") + kind; }

private:
    UserDefaults& m_defaults;
};

} // namespace orvex
