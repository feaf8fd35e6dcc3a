// User texts of the GPX import errors.
#include "Orvex/Data/GPXImportError.h"

namespace orvex {

QString GPXImportError::userMessage() const
{
    switch (m_case) {
    case Case::invalidXML:
        return QStringLiteral("GPX 檔案不是合法的 XML：%1。\n請確認檔案未損壞、或選擇符合 GPX 1.1 格式的檔案。").arg(m_detail);
    case Case::missingRoute:
        return QStringLiteral("GPX 檔案內找不到 <rte> 路線元素。\n"
                              "Orvex 僅支援含路線（route）的 GPX，不支援純軌跡（track）或路徑點集合（waypoint list）。");
    case Case::noWaypoints:
        return QStringLiteral("GPX 路線內沒有任何必經點（<rtept>）。\n請確認檔案內容是否完整。");
    case Case::nestedTooDeep:
        return QStringLiteral("GPX 檔案的元素巢狀過深（超過 %1）。\n"
                              "Orvex 不讀取巢狀這麼深的檔案；請選擇符合 GPX 1.1 格式的路線檔案。").arg(m_detail);
    case Case::tooLarge:
        return QStringLiteral("GPX 檔案過大（超過 %1）。\n請將路線分成較小的檔案後再匯入。").arg(m_detail);
    }
    return {};
}

} // namespace orvex
