#include "Orvex/Platform/Maps/GeoTypes.h"

namespace orvex {

GeoServiceError::GeoServiceError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}

QString GeoServiceError::userMessage() const
{
    QString what;
    switch (m_kind) {
    case Kind::offline:
        what = QStringLiteral("地圖服務已設為離線");
        break;
    case Kind::invalidURL:
        what = QStringLiteral("地圖服務位址無效");
        break;
    case Kind::timedOut:
        what = QStringLiteral("地圖服務逾時");
        break;
    case Kind::network:
        what = QStringLiteral("無法連線到地圖服務");
        break;
    case Kind::httpStatus:
        what = QStringLiteral("地圖服務回應錯誤");
        break;
    case Kind::tooLarge:
        what = QStringLiteral("地圖服務回應過大");
        break;
    case Kind::malformed:
        what = QStringLiteral("地圖服務回應格式錯誤");
        break;
    case Kind::noResult:
        what = QStringLiteral("地圖服務沒有結果");
        break;
    case Kind::cancelled:
        what = QStringLiteral("地圖服務請求已取消");
        break;
    }
    return m_detail.isEmpty() ? what : what + QStringLiteral("：") + m_detail;
}

} // namespace orvex
