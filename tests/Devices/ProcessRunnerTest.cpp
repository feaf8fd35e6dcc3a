// The process runner against real /bin/sh scripts: results, every error text, large outputs and stubborn children.
#include "Orvex/Devices/ProcessRunner.h"

#include "tests/support/TaskRunner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

using namespace orvex;
using orvex::test::runTask;

namespace {

class ProcessRunnerTest : public ::testing::Test {
protected:
    QString script(const QString& name, const QByteArray& body, bool executable = true)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body);
        file.close();
        if (executable)
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    template<class F>
    ProcessRunnerError expectError(F&& call)
    {
        try {
            runTask(call(), 15000);
        } catch (const ProcessRunnerError& error) {
            return error;
        }
        ADD_FAILURE() << "no ProcessRunnerError";
        return ProcessRunnerError::launchFailed({});
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(ProcessRunnerTest, ReturnsStatusAndBothStreams)
{
    const QString tool = script("tool", "printf 'out %s\\n' \"$1\"; echo 'err line' >&2; exit 1\n");
    const ProcessResult result = runTask(ProcessRunner::run(tool, {"a b"}, 5.0));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.stdout, "out a b\n") << "the argument reaches the tool whole, without a shell";
    EXPECT_EQ(result.stderr, "err line\n");
}

TEST_F(ProcessRunnerTest, RunForOutputChecksTheStatus)
{
    const QString ok = script("ok", "echo hello\n");
    EXPECT_EQ(runTask(ProcessRunner::runForOutput(ok, {}, 5.0)), "hello\n");

    const QString stderrOnly = script("fail1", "echo 'bad thing' >&2; exit 1\n");
    auto error = expectError([&] { return ProcessRunner::runForOutput(stderrOnly, {"-x"}, 5.0); });
    EXPECT_EQ(error.errorCase(), ProcessRunnerError::Case::nonZeroExit);
    EXPECT_EQ(error.exitCode(), 1);
    EXPECT_EQ(error.userMessage(), "命令執行失敗（exit 1）：" + stderrOnly + " -x\nbad thing\n");

    const QString stdoutOnly = script("fail3", "echo 'only out'; exit 3\n");
    error = expectError([&] { return ProcessRunner::runForOutput(stdoutOnly, {}, 5.0); });
    EXPECT_EQ(error.exitCode(), 3);
    EXPECT_EQ(error.stderrText(), "only out\n") << "the output stands in for an empty error stream";
    EXPECT_EQ(error.command(), stdoutOnly + " ") << "no arguments: the path and one blank";
}

TEST_F(ProcessRunnerTest, MissingOrNonExecutableTool)
{
    const QString notExecutable = script("plain", "exit 0\n", false);
    for (const QString& path : {m_dir.filePath("nothing-here"), notExecutable, m_dir.path()}) {
        auto error = expectError([&] { return ProcessRunner::run(path, {}, 5.0); });
        EXPECT_EQ(error.errorCase(), ProcessRunnerError::Case::executableNotFound) << path.toStdString();
        EXPECT_EQ(error.userMessage(),
                  "找不到執行檔：" + path
                      + "\n可能原因：這個工具未安裝或路徑錯誤\n解決方式：請安裝這個工具，或確認它位於 PATH 所列的資料夾中");
    }
}

TEST_F(ProcessRunnerTest, ToolThatCannotStartIsALaunchFailure)
{
    // Executable, but its interpreter does not exist: the kernel refuses to start it.
    const QString path = m_dir.filePath("badinterp");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/nonexistent/interpreter\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    auto error = expectError([&] { return ProcessRunner::run(path, {}, 5.0); });
    EXPECT_EQ(error.errorCase(), ProcessRunnerError::Case::launchFailed);
    EXPECT_TRUE(error.userMessage().startsWith("啟動程序失敗：")) << error.userMessage().toStdString();
}

TEST_F(ProcessRunnerTest, TimeoutTerminatesTheTool)
{
    const QString marker = m_dir.filePath("terminated");
    const QString tool = script("sleeper", "trap 'echo $$ > \"$1\"; kill $!; exit 143' TERM\nsleep 30 & wait\n");
    QElapsedTimer elapsed;
    elapsed.start();
    auto error = expectError([&] { return ProcessRunner::run(tool, {marker}, 0.5); });
    EXPECT_EQ(error.errorCase(), ProcessRunnerError::Case::timeout);
    EXPECT_EQ(error.userMessage(), "命令執行逾時（0.5 秒）：" + tool + " " + marker);
    EXPECT_LT(elapsed.elapsed(), 3000);
    ASSERT_TRUE(orvex::test::waitUntil([&] { return QFileInfo(marker).size() > 0; }, 3000)) << "the tool got SIGTERM";
    // The runner lets go of the tool once it is reaped: waited for, so nothing of it is left when the test ends.
    QFile pidFile(marker);
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const QString proc = "/proc/" + QString::fromLatin1(pidFile.readAll().trimmed());
    EXPECT_TRUE(orvex::test::waitUntil([&] { return !QFile::exists(proc); }, 10000)) << "the tool was not reaped";
    orvex::test::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ProcessRunnerTest, ChildIgnoringTerminationIsKilledAfterTheGrace)
{
    const QString pidFile = m_dir.filePath("pid");
    const QString tool = script("stubborn", "trap '' TERM\necho $$ > \"$1\"\nwhile :; do sleep 0.05; done\n");
    auto error = expectError([&] { return ProcessRunner::run(tool, {pidFile}, 0.3); });
    EXPECT_EQ(error.errorCase(), ProcessRunnerError::Case::timeout);
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t pid = file.readAll().trimmed().toInt();
    ASSERT_GT(pid, 0);
    // Alive through the SIGTERM, gone (killed and reaped) shortly after the grace.
    EXPECT_EQ(::kill(pid, 0), 0);
    EXPECT_TRUE(orvex::test::waitUntil([&] { return ::kill(pid, 0) != 0; },
                                       int(ProcessRunner::killGraceSeconds * 1000) + 3000));
}

TEST_F(ProcessRunnerTest, LargeOutputDoesNotStall)
{
    // 1 MiB on stdout and 256 KiB on stderr: far more than a pipe holds before the tool ends.
    const QString tool = script("big", "head -c 1048576 /dev/zero | tr '\\0' 'a'\nhead -c 262144 /dev/zero | tr '\\0' 'b' >&2\n");
    const ProcessResult result = runTask(ProcessRunner::run(tool, {}, 10.0), 15000);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stdout.size(), 1048576);
    EXPECT_EQ(result.stderr.size(), 262144);
}

TEST_F(ProcessRunnerTest, InvalidUtf8IsReplacedAndTheRestKeptAndStdinIsEmpty)
{
    // A device list where one name carries a stray Latin-1 byte: every line survives.
    const QString tool = script("bytes", "printf 'List of devices attached\\nemu-5554 device model:Caf\\351\\n"
                                         "R58M device model:\\344\\270\\255\\n'\n"
                                         "if read line; then echo got >&2; fi\nexit 0\n");
    const ProcessResult result = runTask(ProcessRunner::run(tool, {}, 5.0));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stdout, QStringLiteral("List of devices attached\nemu-5554 device model:Caf\uFFFD\n"
                                            "R58M device model:\u4E2D\n"));
    EXPECT_EQ(result.stderr, "") << "stdin is /dev/null: read sees end of file at once";
}

TEST_F(ProcessRunnerTest, ManyConcurrentRuns)
{
    const QString tool = script("echoer", "echo \"$1\"\n");
    std::vector<QCoro::Task<QString>> tasks;
    for (int i = 0; i < 50; ++i)
        tasks.push_back(ProcessRunner::runForOutput(tool, {QString::number(i)}, 10.0));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(runTask(std::move(tasks[i]), 15000), QString::number(i) + "\n");
}

TEST(ProcessRunnerFormatTest, SecondsAndCommandText)
{
    EXPECT_EQ(ProcessRunner::formatSeconds(5), "5.0");
    EXPECT_EQ(ProcessRunner::formatSeconds(120), "120.0");
    EXPECT_EQ(ProcessRunner::formatSeconds(0.5), "0.5");
    EXPECT_EQ(ProcessRunner::formatSeconds(0.1), "0.1");
    EXPECT_EQ(ProcessRunner::commandText("/usr/bin/xcrun", {"simctl", "list"}), "/usr/bin/xcrun simctl list");
    EXPECT_EQ(ProcessRunner::commandText("/bin/x", {}), "/bin/x ");
    EXPECT_EQ(ProcessRunnerError::launchFailed("boom").userMessage(), "啟動程序失敗：boom");
}
