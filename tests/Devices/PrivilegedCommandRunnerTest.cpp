// The privileged runner over a stand-in pkexec that behaves like the real one: runs the tool, or exits 126 when
// the dialog is dismissed and 127 when authorization is refused.
#include "Orvex/Devices/PrivilegedCommandRunner.h"

#include "tests/support/TaskRunner.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;
using orvex::test::runTask;

namespace {

class PrivilegedCommandRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeExecutable("pkexec", "#!/bin/sh\ndir=$(dirname \"$0\")\necho \"$@\" >> \"$dir/calls\"\n"
                                  "case \"$(cat \"$dir/mode\" 2>/dev/null)\" in\n"
                                  "  dismiss) echo 'Error executing command as another user: Request dismissed' >&2; exit 126;;\n"
                                  "  deny) echo 'Not authorized' >&2; exit 127;;\n"
                                  "esac\nexec \"$@\"\n");
    }
    void writeExecutable(const QString& name, const QByteArray& body)
    {
        QFile file(m_dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void setMode(const QByteArray& mode)
    {
        QFile file(m_dir.filePath("mode"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(mode);
    }
    PrivilegedCommandError expectError(PrivilegedCommandRunner& runner, QString tool, QStringList args)
    {
        try {
            runTask(runner.execute(tool, args));
        } catch (const PrivilegedCommandError& error) {
            return error;
        }
        ADD_FAILURE() << "no PrivilegedCommandError";
        return PrivilegedCommandError::symbolNotFound();
    }

    QTemporaryDir m_dir;
    VirtualClock m_clock;
};

} // namespace

TEST_F(PrivilegedCommandRunnerTest, RunsTheToolAndReturnsItsOutput)
{
    PrivilegedCommandRunner runner(m_dir.filePath("pkexec"), m_clock);
    EXPECT_EQ(runTask(runner.execute("/bin/sh", {"-c", "echo paused; exit 3"})), "paused\n")
        << "a failing tool still yields its output and no error";
    EXPECT_TRUE(runner.authorizedAt());
    QFile calls(m_dir.filePath("calls"));
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    EXPECT_EQ(calls.readAll(), "/bin/sh -c echo paused; exit 3\n") << "the argument list reaches pkexec unchanged";

    EXPECT_EQ(runTask(runner.execute("/bin/sh", {"-c", "printf 'a\\377b'"})), QStringLiteral("a\uFFFDb"))
        << "an invalid byte is replaced, the rest kept";
    m_clock.advance(300.0);
    EXPECT_FALSE(runner.authorizedAt()) << "a grant is not taken as current after 300 s";
}

TEST_F(PrivilegedCommandRunnerTest, DismissedAndRefusedAuthorization)
{
    PrivilegedCommandRunner runner(m_dir.filePath("pkexec"), m_clock);
    setMode("dismiss");
    auto error = expectError(runner, "/bin/true", {});
    EXPECT_EQ(error.errorCase(), PrivilegedCommandError::Case::authorizationFailed);
    EXPECT_EQ(error.status(), -60006);
    EXPECT_EQ(error.userMessage(), "無法取得管理員授權（使用者取消授權）\n可能原因：使用者拒絕或密碼錯誤\n解決方式：重新嘗試連線並輸入正確的管理員密碼");
    EXPECT_FALSE(runner.authorizedAt());

    setMode("deny");
    error = expectError(runner, "/bin/true", {});
    EXPECT_EQ(error.userMessage().section('\n', 0, 0), "無法取得管理員授權（OSStatus 127）");

    setMode("");
    EXPECT_EQ(runTask(runner.execute("/bin/echo", {"ok"})), "ok\n") << "the next call asks again and succeeds";
}

TEST_F(PrivilegedCommandRunnerTest, MissingPkexec)
{
    PrivilegedCommandRunner runner(m_dir.filePath("no-pkexec"), m_clock);
    auto error = expectError(runner, "/bin/true", {});
    EXPECT_EQ(error.errorCase(), PrivilegedCommandError::Case::symbolNotFound);
    EXPECT_TRUE(error.userMessage().startsWith("系統找不到 AuthorizationExecuteWithPrivileges\n"));
    EXPECT_EQ(PrivilegedCommandError::executionFailed(-1).userMessage(), "以管理員權限執行命令失敗（OSStatus -1）");
}
