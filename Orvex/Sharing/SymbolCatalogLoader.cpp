#include "Orvex/Sharing/SymbolCatalogLoader.h"

#include "Orvex/Account/AccountJson.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SymbolIcons.h"
#include "Orvex/Platform/SystemLog.h"

#include <QFile>
#include <QJsonArray>
#include <QMutex>
#include <QSet>
#include <QWaitCondition>

#include <algorithm>
#include <mutex>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

using namespace AccountJson;

QJsonObject asObject(const QJsonValue& value, const char* what)
{
    if (!value.isObject())
        throw JsonDecodeError(u"%1 應為 JSON 物件"_s.arg(QLatin1String(what)));
    return value.toObject();
}

// The index is built once; readers take the finished one as a whole.
struct IndexState {
    QMutex mutex;
    QWaitCondition built;
    bool started = false;
    std::shared_ptr<const SymbolCatalogLoader::Index> index;
};

IndexState& indexState()
{
    static IndexState state;
    return state;
}

std::shared_ptr<const SymbolCatalogLoader::Index> currentIndex()
{
    IndexState& state = indexState();
    QMutexLocker lock(&state.mutex);
    return state.index;
}

} // namespace

SymbolCatalogLoader::Catalog SymbolCatalogLoader::decode(const QByteArray& data)
{
    const QJsonObject root = AccountJson::object(data, "sf-symbols-catalog.json");
    Catalog catalog;
    catalog.version = requiredString(root, "version");
    catalog.extractedAt = requiredString(root, "extractedAt");
    catalog.symbolsCount = requiredInteger(root, "symbolsCount");
    for (const QJsonValue& item : requiredArray(root, "categories")) {
        const QJsonObject object = asObject(item, "category");
        Category category;
        category.key = requiredString(object, "key");
        category.label = requiredString(object, "label");
        category.icon = requiredString(object, "icon");
        for (const QJsonValue& symbol : requiredArray(object, "symbols")) {
            const QJsonObject entry = asObject(symbol, "symbol");
            category.symbols.append(Entry{requiredString(entry, "name"), requiredString(entry, "release")});
        }
        catalog.categories.append(std::move(category));
    }
    return catalog;
}

SymbolCatalogLoader::Catalog SymbolCatalogLoader::load(const QString& path)
{
    QFile file(path);
    if (!file.exists()) {
        qCCritical(lcSharing, "找不到 sf-symbols-catalog.json");
        return Catalog{u"missing"_s, QString(), 0, {}};
    }
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw JsonDecodeError(file.errorString());
        const Catalog catalog = decode(file.readAll());
        qCInfo(lcSharing, "載入 SF Symbols 目錄：%lld 個 symbol，%lld 個 category（v%s）", catalog.symbolsCount,
               qint64(catalog.categories.size()), qUtf8Printable(catalog.version));
        return catalog;
    } catch (const JsonDecodeError& error) {
        qCCritical(lcSharing, "解析 sf-symbols-catalog.json 失敗：%s", qUtf8Printable(error.description()));
    }
    return Catalog{u"decode-error"_s, QString(), 0, {}};
}

const SymbolCatalogLoader::Catalog& SymbolCatalogLoader::catalog()
{
    static const Catalog loaded = load(resourcePath);
    return loaded;
}

SymbolCatalogLoader::Index::Index(const Catalog& catalog, const std::function<bool(const QString&)>& canDraw)
{
    QSet<QString> seen;
    m_entries.reserve(qsizetype(std::max<qint64>(0, std::min<qint64>(catalog.symbolsCount, 1 << 20))));
    for (const Category& category : catalog.categories) {
        QStringList names;
        names.reserve(category.symbols.size());
        for (const Entry& entry : category.symbols) {
            if (!canDraw(entry.name))
                continue;
            names.append(entry.name);
            if (!seen.contains(entry.name)) {
                seen.insert(entry.name);
                m_entries.append(SearchEntry{entry.name, entry.name.toLower()});
            }
        }
        m_byCategory.insert(category.key, names);
    }
}

SymbolCatalogLoader::SearchResult SymbolCatalogLoader::Index::search(const QString& query, qint64 limit) const
{
    SearchResult result;
    const QString needle = query.toLower();
    if (needle.isEmpty())
        return result;
    result.names.reserve(qsizetype(std::clamp<qint64>(limit, 0, m_entries.size())));
    for (const SearchEntry& entry : m_entries) {
        if (!entry.lowercased.contains(needle))
            continue;
        if (result.names.size() >= limit) {
            result.truncated = true;
            return result;
        }
        result.names.append(entry.name);
    }
    return result;
}

void SymbolCatalogLoader::prepareIndexNow()
{
    IndexState& state = indexState();
    {
        QMutexLocker lock(&state.mutex);
        if (state.index)
            return;
        if (state.started) {
            while (!state.index)
                state.built.wait(&state.mutex);
            return;
        }
        state.started = true;
    }
    auto index = std::make_shared<const Index>(catalog(), [](const QString& name) { return SymbolIcons::canDraw(name); });
    QMutexLocker lock(&state.mutex);
    state.index = std::move(index);
    state.built.wakeAll();
}

QCoro::Task<> SymbolCatalogLoader::prepareIndex()
{
    if (isIndexPrepared())
        co_return;
    // The icon font is loaded on the GUI thread (it needs the application object); the checks then run anywhere.
    SymbolIcons::fontAvailable();
    auto build = [] { prepareIndexNow(); };
    co_await runInBackground(std::move(build));
}

bool SymbolCatalogLoader::isIndexPrepared()
{
    return currentIndex() != nullptr;
}

QStringList SymbolCatalogLoader::symbolsInCategory(const Category& category)
{
    prepareIndexNow();
    return currentIndex()->symbolsInCategory(category.key);
}

SymbolCatalogLoader::SearchResult SymbolCatalogLoader::search(const QString& query, qint64 limit)
{
    prepareIndexNow();
    return currentIndex()->search(query, limit);
}

const QHash<QString, QString>& SymbolCatalogLoader::categoryLabels()
{
    static const QHash<QString, QString> labels{
        {u"communication"_s, u"通訊"_s},       {u"weather"_s, u"天氣"_s},
        {u"maps"_s, u"地圖"_s},                {u"objectsandtools"_s, u"物件與工具"_s},
        {u"devices"_s, u"裝置"_s},             {u"cameraandphotos"_s, u"相機與照片"_s},
        {u"gaming"_s, u"遊戲"_s},              {u"connectivity"_s, u"連線"_s},
        {u"transportation"_s, u"交通"_s},      {u"automotive"_s, u"汽車"_s},
        {u"accessibility"_s, u"輔助使用"_s},   {u"privacyandsecurity"_s, u"隱私與安全"_s},
        {u"human"_s, u"人物"_s},               {u"home"_s, u"家庭"_s},
        {u"fitness"_s, u"健身"_s},             {u"nature"_s, u"自然"_s},
        {u"editing"_s, u"編輯"_s},             {u"textformatting"_s, u"文字格式"_s},
        {u"media"_s, u"媒體"_s},               {u"keyboard"_s, u"鍵盤"_s},
        {u"commerce"_s, u"商務"_s},            {u"time"_s, u"時間"_s},
        {u"health"_s, u"健康"_s},              {u"shapes"_s, u"形狀"_s},
        {u"arrows"_s, u"箭頭"_s},              {u"math"_s, u"數學"_s},
    };
    return labels;
}

QString SymbolCatalogLoader::Category::displayLabel() const
{
    return categoryLabels().value(key, label);
}

} // namespace orvex
