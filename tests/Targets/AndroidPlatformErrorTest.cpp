// The user texts of the Android errors: three lines where a cause and a remedy exist, digests cut to 12 characters.
#include "Orvex/Targets/AndroidPlatformError.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace orvex;

TEST(AndroidPlatformErrorText, EveryCaseReadsAsTheUserSeesIt)
{
    const QString digestA = QStringLiteral("0123456789abcdef").repeated(4);
    const QString digestB = QStringLiteral("fedcba9876543210").repeated(4);
    struct Case {
        AndroidPlatformError error;
        const char* firstLine;
        int lines;
        const char* ending;
    };
    const Case cases[] = {
        {AndroidPlatformError::deviceUnauthorized(QStringLiteral("R58M1")), "Android 裝置未授權：R58M1", 3,
         "勾選「永遠允許此電腦進行偵錯」"},
        {AndroidPlatformError::tovrinNotInstalled(QStringLiteral("emulator-5554")), "裝置 emulator-5554 未安裝 Orvex Tovrin",
         3, "用 `adb install orvex-tovrin.apk` 安裝"},
        {AndroidPlatformError::tovrinNotMockAuthorized(QStringLiteral("R58M1")),
         "Orvex Tovrin 未被選為 Mock Location App（裝置 R58M1）", 3, "Select mock location app → 選 Orvex Tovrin」"},
        {AndroidPlatformError::broadcastFailed(QStringLiteral("exit 1")), "Android 模擬位置指令失敗", 3,
         "並確認 Orvex Tovrin 已啟動過一次"},
        {AndroidPlatformError::commandFailed(QString()), "adb 命令執行失敗：", 1, "adb 命令執行失敗："},
        {AndroidPlatformError::tovrinSha256Mismatch(digestA, digestB), "Tovrin APK 內容驗證失敗（SHA-256 不符）", 3,
         "期望：0123456789ab…，實算：fedcba987654…"},
        {AndroidPlatformError::tovrinSha256Mismatch(QStringLiteral("ABC"), QStringLiteral("<檔案讀取失敗>")),
         "Tovrin APK 內容驗證失敗（SHA-256 不符）", 3, "期望：ABC…，實算：<檔案讀取失敗>…"},
        {AndroidPlatformError::wifiPairFailed(QStringLiteral("Failed: Wrong password")), "Wi-Fi adb 配對失敗", 3,
         "adb 輸出：Failed: Wrong password"},
        {AndroidPlatformError::wifiConnectFailed(QStringLiteral("failed to connect")), "Wi-Fi adb 連線失敗", 3,
         "adb 輸出：failed to connect"},
        {AndroidPlatformError::adbNotFound(), "找不到 adb 工具", 3, "確認 ~/Android/Sdk/platform-tools/adb 存在"},
        {AndroidPlatformError::invalidWiFiInput(QStringLiteral("配對碼須為 6 位數字")), "Wi-Fi adb 輸入不正確：配對碼須為 6 位數字",
         3, "6 位數配對碼重新輸入"},
    };
    for (const Case& c : cases) {
        const QString text = c.error.userMessage();
        const QStringList lines = text.split(u'\n');
        EXPECT_EQ(lines.value(0), QString::fromUtf8(c.firstLine)) << text.toStdString();
        EXPECT_EQ(lines.size(), c.lines) << text.toStdString();
        if (c.lines == 3) {
            EXPECT_TRUE(lines[1].startsWith(QStringLiteral("可能原因："))) << text.toStdString();
            EXPECT_TRUE(lines[2].startsWith(QStringLiteral("解決方式："))) << text.toStdString();
        }
        EXPECT_TRUE(text.endsWith(QString::fromUtf8(c.ending))) << text.toStdString();
        EXPECT_EQ(QString::fromUtf8(c.error.what()), text);
    }
    EXPECT_EQ(AndroidPlatformError::tovrinNotInstalled(QStringLiteral("R58M1")).userMessage().split(u'\n').value(1),
              QStringLiteral("可能原因：Orvex 需搭配 Android 端的輔助程式「Orvex Tovrin」才能模擬 GPS"));
    EXPECT_EQ(AndroidPlatformError::broadcastFailed(QStringLiteral("x")).debugDescription(),
              QStringLiteral("broadcastFailed(\"x\")"));
    EXPECT_EQ(AndroidPlatformError::adbNotFound().debugDescription(), QStringLiteral("adbNotFound"));
}
