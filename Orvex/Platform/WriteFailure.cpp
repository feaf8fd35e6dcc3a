#include "Orvex/Platform/WriteFailure.h"

#include <cerrno>
#include <cstring>

namespace orvex {

WriteFailure writeFailureFor(int error)
{
    const QString system = QString::fromLocal8Bit(std::strerror(error));
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return {QStringLiteral("磁碟空間不足（%1）").arg(system), QStringLiteral("清出磁碟空間後再試")};
    case EROFS:
        return {QStringLiteral("資料夾所在的磁碟是唯讀的（%1）").arg(system),
                QStringLiteral("將該磁碟重新掛載為可寫入後再試")};
    case EACCES:
    case EPERM:
        return {QStringLiteral("沒有寫入資料夾的權限（%1）").arg(system), QStringLiteral("檢查資料夾與檔案的權限後再試")};
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
    case ESTALE:
    case ENOTCONN:
        return {QStringLiteral("資料夾不存在，所在的磁碟可能未掛載（%1）").arg(system),
                QStringLiteral("掛載該磁碟或重新建立資料夾後再試")};
    case EIO:
        return {QStringLiteral("磁碟讀寫錯誤（%1）").arg(system), QStringLiteral("檢查磁碟狀態後再試")};
    case 0:
        return {QStringLiteral("寫入失敗"), QStringLiteral("確認磁碟空間與權限後再試")};
    default:
        return {system, QStringLiteral("確認磁碟空間與權限後再試")};
    }
}

} // namespace orvex
