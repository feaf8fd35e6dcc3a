// Builds a device-service cache database the way the service lays it out: one JSON document per row.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace orvex::test {

struct CacheRow {
    enum Kind { text, blob, null } kind = text;
    QByteArray content;
};

inline QByteArray compactJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QJsonObject cachedDevice(const QString& udid, const QString& name, const QString& type,
                                const QString& version = {})
{
    QJsonObject object{{"udid", udid}, {"name", name}, {"deviceType", type}, {"productType", "iPhone15,2"}};
    if (!version.isEmpty())
        object.insert("osVersionNumber", QJsonObject{{"stringValue", version}});
    return object;
}

inline void writeCacheDatabase(const QString& path, const QList<CacheRow>& rows)
{
    QFile::remove(path);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE local_device_info_cache (id INTEGER PRIMARY KEY, deviceInfoJSON)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (const CacheRow& row : rows) {
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO local_device_info_cache (deviceInfoJSON) VALUES (?)", -1,
                                     &statement, nullptr),
                  SQLITE_OK);
        if (row.kind == CacheRow::text)
            sqlite3_bind_text(statement, 1, row.content.constData(), int(row.content.size()), SQLITE_TRANSIENT);
        else if (row.kind == CacheRow::blob)
            sqlite3_bind_blob(statement, 1, row.content.constData(), int(row.content.size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(statement, 1);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_DONE);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
}

} // namespace orvex::test
