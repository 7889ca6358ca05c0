// The program as a process: the folders beside it, a start that cannot create them, and a
// window closed in the middle of a task.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One minute. It bounds the wait for a process to end and for the folders to appear; a program
// that unexpectedly shows a window is noticed by running into it.
constexpr int PROGRAM_WAIT_MS = 60000;

// The defaults describe a failure, so a result that was not filled in cannot pass for a normal end
// with status 0.
struct Finished {
    bool ended = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QString err;
    QString out;
};

// The offscreen platform, and settings and data folders of the test's own: the user's
// settings and databases stay out of it.
QProcessEnvironment offscreen() {
    // Static, so one folder serves the runs of this test process and is removed when it exits. A
    // plain local would be deleted on return, before the child process has started.
    static QTemporaryDir home;
    // The inherited environment is kept and three variables are replaced, so search paths the
    // program may need still reach it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    return env;
}

// Runs the program to its end and collects status and output. `ended` is false after a timeout and
// also when the program could not be started, so tests check it before the other fields.
Finished run_to_end(const QString& program, const QStringList& args) {
    QProcess process;
    process.setProcessEnvironment(offscreen());
    process.start(program, args);
    Finished result;
    result.ended = process.waitForFinished(PROGRAM_WAIT_MS);
    if (!result.ended) {
        // The second wait lets the killed process be reaped, so the status below is final and the
        // QProcess is not destroyed with a running child.
        process.kill();
        process.waitForFinished();
    }
    result.status = process.exitStatus();
    result.code = process.exitCode();
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    return result;
}

// A copy of the window program in `folder`, as a user would install it.
QString copy_program(const QString& folder) {
    // The program puts its folders beside its own executable, so a copy makes the temporary folder
    // its base and keeps the build folder out of the test.
    const QString copy = QDir(folder).filePath(QStringLiteral("tarvelin"));
    EXPECT_TRUE(QFile::copy(QStringLiteral(TARVELIN_WINDOW_PROGRAM), copy));
    return copy;
}

// Looks for the words sanitizer reports carry, such as AddressSanitizer, and for the "runtime
// error" of UBSan. The exit status alone would not do: UBSan by default prints its message and
// lets the program go on.
bool sanitizer_clean(const QString& err) {
    return !err.contains(QStringLiteral("Sanitizer")) &&
           !err.contains(QStringLiteral("runtime error"));
}

TEST(AppProgram, AFileNamedReportsStopsTheStartWithTheError) {
    QTemporaryDir dir;
    const QString program = copy_program(dir.path());
    // An empty plain file takes the name, so the folder `reports` cannot be created.
    QFile reports(QDir(dir.path()).filePath(QStringLiteral("reports")));
    ASSERT_TRUE(reports.open(QIODevice::WriteOnly));
    reports.close();

    const Finished run = run_to_end(program, {});
    ASSERT_TRUE(run.ended) << "the program showed a window instead of stopping";
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_NE(run.code, 0);
    EXPECT_TRUE(run.err.contains(QStringLiteral("reports"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("File exists"))) << run.err.toStdString();
    // The start stops at `reports`, so `assets` must not have been made either.
    EXPECT_FALSE(QFileInfo::exists(QDir(dir.path()).filePath(QStringLiteral("assets"))));
    EXPECT_TRUE(sanitizer_clean(run.err)) << run.err.toStdString();
}

TEST(AppProgram, CreatesReportsAndAssetsBesideTheProgramWithLinksResolved) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("real")));
    // The link gets a folder of its own, so that "beside the link" and "beside the program" are
    // different places.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("link")));
    const QString real = QDir(dir.path()).filePath(QStringLiteral("real"));
    const QString program = copy_program(real);
    const QString link = QDir(dir.path()).filePath(QStringLiteral("link/tarvelin"));
    ASSERT_TRUE(QFile::link(program, link));

    // Not run_to_end(): this start succeeds and the window stays open, so the test polls for the
    // folders and then kills the process itself.
    QProcess process;
    process.setProcessEnvironment(offscreen());
    process.start(link, {});
    const QDir folder(real);
    const bool created = QTest::qWaitFor(
        [&] {
            return folder.exists(QStringLiteral("reports")) &&
                   folder.exists(QStringLiteral("assets"));
        },
        PROGRAM_WAIT_MS);
    process.kill();
    process.waitForFinished();
    EXPECT_TRUE(created);
    EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("reports"))).isDir());
    EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("assets"))).isDir());
    // The link is still the sole entry of its folder: reports and assets went to the folder of its
    // target.
    EXPECT_EQ(QDir(QDir(dir.path()).filePath(QStringLiteral("link")))
                  .entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{QStringLiteral("tarvelin")});
}

TEST(AppProgram, StartLeavesExistingFoldersAndTheirFilesAlone) {
    QTemporaryDir dir;
    QDir base(dir.path());
    ASSERT_TRUE(base.mkpath(QStringLiteral("reports")));
    ASSERT_TRUE(base.mkpath(QStringLiteral("assets")));
    // The ASSERT returns from the lambda and not from the test. The parent folders must exist
    // already, since opening a file does not create them.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(base.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(QStringLiteral("reports/report_192.0.2.1_20240131_154502.json"), "{}");
    write(QStringLiteral("assets/tor_exit_nodes.txt"), "192.0.2.1\n");

    // The probe takes the base folder as an argument and closes its window once painted, so the
    // start can be followed to a normal end.
    const Finished run = run_to_end(QStringLiteral(TARVELIN_CLOSE_PROBE),
                                    {QStringLiteral("close-when-shown"), dir.path()});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    // An exact listing, so an added file would fail the test just as a removed one would.
    EXPECT_EQ(QDir(base.filePath(QStringLiteral("reports")))
                  .entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{QStringLiteral("report_192.0.2.1_20240131_154502.json")});
    QFile exits(base.filePath(QStringLiteral("assets/tor_exit_nodes.txt")));
    ASSERT_TRUE(exits.open(QIODevice::ReadOnly));
    EXPECT_EQ(exits.readAll(), QByteArray("192.0.2.1\n"));
    EXPECT_EQ(QDir(base.filePath(QStringLiteral("assets")))
                  .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                  .size(),
              1);
}

// Closed from inside a lookup that never ends, and right after Export Evidence... has started
// writing the folder of a batch.
TEST(AppProgram, ClosingTheWindowDuringATaskEndsTheProgramCleanlyWithStatusZero) {
    for (const QString& mode :
         {QStringLiteral("close-mid-task"), QStringLiteral("close-mid-export")}) {
        QTemporaryDir dir;
        const Finished run = run_to_end(QStringLiteral(TARVELIN_CLOSE_PROBE), {mode, dir.path()});
        // In close-mid-task the lookup loops for ever, so the process can end in time only if
        // closing the window does not wait for the worker.
        ASSERT_TRUE(run.ended) << mode.toStdString() << ": the program waited for its task";
        EXPECT_EQ(run.status, QProcess::NormalExit) << mode.toStdString();
        EXPECT_EQ(run.code, 0) << mode.toStdString() << ": " << run.err.toStdString();
        // The probe prints this prefix when its export did not start a task; without the check,
        // the second mode could pass with nothing running at the close.
        EXPECT_FALSE(run.err.contains(QStringLiteral("close_probe:"))) << run.err.toStdString();
        EXPECT_TRUE(sanitizer_clean(run.err)) << run.err.toStdString();
    }
}

// --help and --version print and end without a window (the offscreen platform would show
// one and wait); a wrong command line is refused with status 2 before any folder is made.
TEST(AppProgram, HelpVersionAndAWrongCommandLineEndWithoutAWindow) {
    struct Case {
        QStringList args;
        int code;
        const char* out;  // a part of standard output
        const char* err;  // a part of standard error
    };
    const Case cases[] = {
        {{QStringLiteral("--help")}, 0, "  --city FILE     open FILE as the City database", ""},
        {{QStringLiteral("--version")}, 0, "TARVELIN v1.1.0\n", ""},
        {{QStringLiteral("--city")}, 2, "", "tarvelin: --city needs a FILE\n"},
        {{QStringLiteral("--colour")}, 2, "", "tarvelin: unknown option: --colour\n"},
    };
    for (const Case& c : cases) {
        // A fresh folder per case, so a `reports` folder found below can come from this command
        // line alone.
        QTemporaryDir dir;
        const QString program = copy_program(dir.path());
        const Finished run = run_to_end(program, c.args);
        ASSERT_TRUE(run.ended) << c.args.join(' ').toStdString();
        EXPECT_EQ(run.code, c.code) << c.args.join(' ').toStdString();
        EXPECT_TRUE(run.out.contains(QString::fromUtf8(c.out))) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.err))) << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(QDir(dir.path()).filePath(QStringLiteral("reports"))));
    }
}

}  // namespace
