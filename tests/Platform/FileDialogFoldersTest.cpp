// File dialogs open in the folder last used for their kind of file while it exists, else in the home folder, never
// in the folder the app was started from.
#include "Orvex/Platform/FileDialogFolders.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orvex;

TEST(FileDialogFoldersTest, LastFolderPerKindWhileItExistsElseHome)
{
    QTemporaryDir temp;
    UserDefaults defaults(temp.filePath(QStringLiteral("defaults.json")));
    FileDialogFolders folders(defaults);
    EXPECT_EQ(folders.startFolder(QStringLiteral("gpx")), QDir::homePath()) << "first time: home";

    ASSERT_TRUE(QDir(temp.path()).mkpath(QStringLiteral("routes")));
    const QString routes = temp.filePath(QStringLiteral("routes"));
    folders.remember(QStringLiteral("gpx"), routes + QStringLiteral("/夜跑.gpx"));
    EXPECT_EQ(folders.startFolder(QStringLiteral("gpx")), routes);
    EXPECT_EQ(folders.startFolder(QStringLiteral("coverImage")), QDir::homePath()) << "each kind keeps its own";

    // A dialog opens there, and the folder of what the user picks in it is remembered.
    QFileDialog dialog;
    folders.prepare(dialog, QStringLiteral("coverImage"));
    EXPECT_EQ(dialog.directory().absolutePath(), QDir::homePath());
    ASSERT_TRUE(QDir(temp.path()).mkpath(QStringLiteral("images")));
    Q_EMIT dialog.fileSelected(temp.filePath(QStringLiteral("images/cover.png")));
    EXPECT_EQ(FileDialogFolders(defaults).startFolder(QStringLiteral("coverImage")), temp.filePath(QStringLiteral("images")));

    // A remembered folder that is gone falls back to home.
    ASSERT_TRUE(QDir(routes).removeRecursively());
    EXPECT_EQ(folders.startFolder(QStringLiteral("gpx")), QDir::homePath());
}
