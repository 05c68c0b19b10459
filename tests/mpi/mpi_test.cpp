// quorvex-mpi run by mpirun against quorvex-cli on the same folders: the same XML byte for byte,
// the same JSON apart from the thread count, for any number of processes; refused options and
// a failing process end the job with the right status and no file.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "searchfixtures.h"

namespace {

// Result of one child process. Code is its exit status, or stays -1 when it timed out or did not
// exit normally. Errors holds its standard error, or "timed out".
struct TRun {
    int Code = -1;
    QByteArray Errors;
};

// Runs program with the given environment and waits up to 120 s. On a timeout it kills the child
// and waits for it, so no process outlives the test.
TRun Start(const QString& program, const QStringList& arguments,
           const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    TRun run;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        run.Errors = "timed out";
        return run;
    }
    // A crash gives -1, so it can never match the 0, 1 or 2 that the tests expect.
    run.Code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.Errors = process.readAllStandardError();
    return run;
}

// Builds mpirun's arguments. --oversubscribe lets mpirun start more processes than the machine has
// cores, for example 5 on two cores. -n sets the count, and the build-time path of quorvex-mpi
// comes before the program's own arguments.
QStringList Mpi(int processes, const QStringList& arguments) {
    return QStringList{QStringLiteral("--oversubscribe"), QStringLiteral("-n"),
                       QString::number(processes), QStringLiteral(QUORVEX_MPI_BINARY)} +
           arguments;
}

// Reads a JSON report and drops settings.threads, so a quorvex-cli report and a quorvex-mpi report
// compare equal when all else matches. A file that cannot be opened gives an empty object.
QJsonObject JsonWithoutThreads(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    QJsonObject settings = root.value(QStringLiteral("settings")).toObject();
    settings.remove(QStringLiteral("threads"));
    root.insert(QStringLiteral("settings"), settings);
    return root;
}

// Whole file contents, or an empty array when the file cannot be opened.
QByteArray Bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class MpiRun : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QString Root, Settings;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    // The log of files that could not be read, which only the first process writes.
    QByteArray ProblemsLog() const {
        return Bytes(Dir.filePath(QStringLiteral("data/Keltravo/Quorvex/Decoding problems.log")));
    }
    // The XDG variables point data, cache and config inside the temporary folder, so each run
    // leaves the user's own files alone and the problems log lands where ProblemsLog reads it. The
    // first BlockPicture argument cycles through 1 to 13, so m0, m13 and m26 get the same one.
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Environment.insert(QStringLiteral("XDG_DATA_HOME"), Dir.filePath(QStringLiteral("data")));
        Environment.insert(QStringLiteral("XDG_CACHE_HOME"), Dir.filePath(QStringLiteral("cache")));
        Environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           Dir.filePath(QStringLiteral("config")));
        Root = Dir.filePath(QStringLiteral("tree"));
        std::filesystem::create_directories(Root.toStdString());
        qvxtest::BuildSearchTree(Root.toStdString(), false);
        const std::string more = Root.toStdString() + "/more";
        std::filesystem::create_directories(more);
        for (unsigned k = 0; k < 40; ++k)
            ASSERT_TRUE(qvxtest::SaveImage(qvxtest::BlockPicture(1 + k % 13, 96, 72),
                                           more + "/m" + std::to_string(k) + ".png", "PNG"));
        // An empty settings file, so only the command-line options shape the search.
        Settings = Dir.filePath(QStringLiteral("empty.ini"));
        QFile(Settings).open(QIODevice::WriteOnly);
    }
    // Options shared by both binaries. name picks the output files, such as cli.xml and cli.json.
    // --no-cache makes every run search afresh rather than reuse an earlier run's results.
    QStringList Common(const QString& name) const {
        return {QStringLiteral("--settings"), Settings,
                QStringLiteral("--no-cache"), QStringLiteral("--threads"),
                QStringLiteral("1"),          QStringLiteral("--quiet"),
                QStringLiteral("--xml"),      Dir.filePath(name + QStringLiteral(".xml")),
                QStringLiteral("--json"),     Dir.filePath(name + QStringLiteral(".json"))};
    }
};

// Each case runs quorvex-cli once as the reference, then quorvex-mpi with 1, 2, 3 and 5 processes.
// Each of those runs overwrites mpi.xml and mpi.json before it is compared with the reference.
TEST_F(MpiRun, EveryProcessCountWritesTheFilesOfOneSearch) {
    struct TCase {
        const char* Name;
        QStringList Options;
    };
    const std::vector<TCase> cases = {
        {"plain", {QStringLiteral("--folder"), Root}},
        {"rotated", {QStringLiteral("--folder"), Root, QStringLiteral("--rotated")}},
        {"against a collection",
         {QStringLiteral("--folder"), Root + QStringLiteral("/more"), QStringLiteral("--against"),
          Root + QStringLiteral("/a"), QStringLiteral("--against"), Root + QStringLiteral("/b")}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRun alone =
            Start(QStringLiteral(QUORVEX_CLI_BINARY), c.Options + Common("cli"), Environment);
        ASSERT_EQ(alone.Code, 0) << alone.Errors.constData();
        const QByteArray xml = Bytes(Dir.filePath(QStringLiteral("cli.xml")));
        // The reference must contain matches; otherwise two empty reports would agree and prove
        // nothing.
        ASSERT_TRUE(xml.contains("<Match")) << xml.constData();
        const QByteArray problems = ProblemsLog();
        // The reference run must have logged unreadable files, so the log check after each MPI run
        // compares real content.
        ASSERT_FALSE(problems.isEmpty());
        for (const int processes : {1, 2, 3, 5}) {
            SCOPED_TRACE(std::to_string(processes) + " processes");
            const TRun spread = Start(QStringLiteral("mpirun"),
                                      Mpi(processes, c.Options + Common("mpi")), Environment);
            ASSERT_EQ(spread.Code, 0) << spread.Errors.constData();
            // The log is read again after every MPI run and must match what the single-process run
            // left.
            EXPECT_EQ(ProblemsLog(), problems);
            EXPECT_EQ(Bytes(Dir.filePath(QStringLiteral("mpi.xml"))), xml);
            EXPECT_EQ(JsonWithoutThreads(Dir.filePath(QStringLiteral("mpi.json"))),
                      JsonWithoutThreads(Dir.filePath(QStringLiteral("cli.json"))));
        }
    }
}

// Each TEST_F gets a fresh fixture and temporary folder, so a missing mpi.xml here cannot be left
// over from the other test.
TEST_F(MpiRun, RefusedOptionsAndAFailingProcessEndTheJobWithoutFiles) {
    const QString xml = Dir.filePath(QStringLiteral("mpi.xml"));
    // Acting on files is quorvex-cli's: status 1, with the reason, before any search.
    const TRun acting = Start(QStringLiteral("mpirun"),
                              Mpi(2, {QStringLiteral("--folder"), Root, QStringLiteral("--leave1"),
                                      QStringLiteral("--delete"), QStringLiteral("--xml"), xml}),
                              Environment);
    // Status 1 means the option was refused before any search started.
    EXPECT_EQ(acting.Code, 1);
    EXPECT_TRUE(acting.Errors.contains("--delete")) << acting.Errors.constData();
    EXPECT_FALSE(QFile::exists(xml));

    // A process that fails part way ends every process: status 2, nothing written.
    QProcessEnvironment environment = Environment;
    // This variable selects rank 1 as the process that fails. With three processes, the job must
    // report "process 1" and end with status 2.
    environment.insert(QStringLiteral("QUORVEX_MPI_TEST_FAIL_RANK"), QStringLiteral("1"));
    const TRun failing =
        Start(QStringLiteral("mpirun"),
              Mpi(3, QStringList{QStringLiteral("--folder"), Root} + Common("mpi")), environment);
    EXPECT_EQ(failing.Code, 2) << failing.Errors.constData();
    EXPECT_TRUE(failing.Errors.contains("process 1")) << failing.Errors.constData();
    EXPECT_FALSE(QFile::exists(xml));
    EXPECT_FALSE(QFile::exists(Dir.filePath(QStringLiteral("mpi.json"))));
}

} // namespace
