// The results database as stations use it: the real vantorel-cli on simulated lines writing to SQLite and to a real
// PostgreSQL server this test starts itself, read back through `history`.
#include "sim/line.h"
#include "store/resultsstore.h"
#include "support/hexbuilder.h"
#include "support/linebench.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTest>

#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

using namespace vantorel;

namespace {

constexpr int Patience = 180000; // a bound for the programs, never reached when they work

struct Run { // exit -1: crashed or never ended
    int exit = -1; QByteArray out; QString err; QJsonObject json;
    QString said() const { return QString("exit %1\nstdout: %2\nstderr: %3").arg(exit).arg(QString(out), err); }
};

std::unique_ptr<QProcess> start(const QStringList &args, const QString &home)
{
    auto p = std::make_unique<QProcess>();
    p->setEnvironment(QProcess::systemEnvironment() << "VANTOREL_HOME=" + home);
    p->start(QStringLiteral(VANTOREL_CLI), args);
    return p;
}

Run finish(QProcess &p)
{
    p.waitForFinished(Patience);
    const QByteArray out = p.readAllStandardOutput();
    const bool ended = p.state() == QProcess::NotRunning && p.exitStatus() == QProcess::NormalExit;
    return {ended ? p.exitCode() : -1, out, QString::fromLocal8Bit(p.readAllStandardError()), QJsonDocument::fromJson(out).object()};
}

Run run(const QStringList &args, const QString &home) { return finish(*start(args, home)); }

// "operation:controller:outcome:checksum" per record, oldest first.
QStringList recordsOf(const Run &history)
{
    QStringList rows;
    for (const QJsonValue &r : history.json["records"].toArray())
        rows << QString("%1:%2:%3:%4").arg(r["operation"].toString()).arg(r["controller"].toInt()).arg(r["outcome"].toString(), r["checksum"].toString());
    return rows;
}

// A throwaway PostgreSQL cluster in a temporary folder, reached only through a socket there. As root it runs as
// 'nobody' (the server refuses root). Stopped however the test ends.
class PgServer {
public:
    static constexpr const char *Bin = "/usr/lib/postgresql/15/bin/";
    static bool available() { return QFileInfo(QString(Bin) + "pg_ctl").isExecutable(); }

    PgServer()
    {
        if (::geteuid() == 0) {
            const passwd *nobody = ::getpwnam("nobody");
            if (!nobody || ::chown(QFile::encodeName(dir.path()).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
                return;
            asUser = {"setpriv", QString("--reuid=%1").arg(nobody->pw_uid), QString("--regid=%1").arg(nobody->pw_gid), "--clear-groups"};
        }
        ok = tool("initdb", {"-D", data(), "-U", "vantorel", "--auth=trust", "--no-sync", "-E", "UTF8"}) && start();
    }
    ~PgServer() { stop(); }
    bool start()
    {
        return tool("pg_ctl", {"-D", data(), "-l", dir.filePath("server.log"), "-w", "-t", "120", "-o",
                               "-k " + dir.path() + " -c listen_addresses= -c fsync=off", "start"});
    }
    bool stop() { return !QFileInfo::exists(data() + "/postmaster.pid") || tool("pg_ctl", {"-D", data(), "-m", "fast", "-w", "-t", "120", "stop"}); }
    // Trust needs no password: one is given all the same, for the test to see it is never shown.
    QString url() const { return "postgresql://vantorel:s3cret-pw@localhost/postgres?host=" + dir.path(); }
    bool ok = false;

private:
    QString data() const { return dir.filePath("data"); }
    bool tool(const QString &name, const QStringList &args)
    {
        QProcess p;
        const QStringList command = asUser + QStringList{QString(Bin) + name} + args;
        p.start(command.first(), command.mid(1));
        const bool done = p.waitForFinished(Patience) && p.exitCode() == 0;
        if (!done)
            qWarning("%s: %s", qPrintable(name), p.readAllStandardError().constData());
        return done;
    }
    QTemporaryDir dir;
    QStringList asUser;
};

} // namespace

// scripts/test installs PostgreSQL and asks for its tests: there a missing server is a failure, not a skip.
#define skipOrFail(why)                                       \
    do {                                                      \
        if (qEnvironmentVariableIsSet("VANTOREL_NEED_POSTGRES")) \
            QFAIL(why);                                       \
        QSKIP(why);                                           \
    } while (false)

class TestStore : public QObject {
    Q_OBJECT

    QTemporaryDir files;
    QString sample, sampleSum, sampleSha;

    std::unique_ptr<sim::Line> lineOf(const QByteArrayList &controllers) const { return jsonLineOf(controllers, files.path()); }
    static QStringList base(const QString &home, const sim::Line &line)
    {
        return {"--dir", home, "--port", line.slavePath(), "--protocol", "3", "--format", "json", "--speed", "9600",
                "--timeout", "1500", "--fast", "--hold-ms", "0"};
    }

private slots:
    void initTestCase()
    {
        sample = files.filePath("sample.hex");
        QCOMPARE(QProcess::execute(QStringLiteral(VANTOREL_LINESIM), {"--write-sample-image", sample}), 0);
        sampleSum = run({"--format", "json", "--file", sample, "checksum"}, files.path()).json["file_checksum"].toString();
        QFile f(sample);
        QVERIFY(f.open(QIODevice::ReadOnly) && sampleSum.size() == 4);
        sampleSha = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
    }

    // Every run in Results.db of the program folder; history answers from it in each format, filtered.
    void sqliteKeepsEveryRunAndHistoryFindsThem()
    {
        const std::unique_ptr<sim::Line> line = lineOf({"1", R"(2, "faults": {"silent": true})", "3"});
        QTemporaryDir home;
        QElapsedTimer took;
        took.start();
        const Run download = run(base(home.path(), *line) + QStringList{"--controllers", "1", "--file", sample, "download-serial"}, home.path());
        const qint64 downloadMs = took.elapsed();
        const Run info = run(base(home.path(), *line) + QStringList{"--controllers", "1-3", "--timeout", "50", "flash-info"}, home.path());
        QVERIFY2(download.exit == 0 && download.json["store"]["written"] == true && info.exit == 1 && info.json["store"]["written"] == true,
                 qPrintable(download.said() + info.said()));

        const QStringList history = {"--dir", home.path(), "--format", "json", "history"};
        const Run all = run(history, home.path());
        QVERIFY2(all.exit == 0, qPrintable(all.said()));
        QCOMPARE(recordsOf(all), QStringList({"download-serial:1:ok:" + sampleSum, "flash-info:1:ok:" + sampleSum,
                                              "flash-info:2:failed:", "flash-info:3:ok:1E02"}));
        const QJsonValue first = all.json["records"][0], failed = all.json["records"][2];
        QVERIFY2(first["image_sha256"] == sampleSha && first["file_checksum"] == sampleSum && first["station"] == QSysInfo::machineHostName() && first["run_status"] == "ok"
                     && first["settings"]["timeout_ms"] == "1500" && first["port"] == line->slavePath() && first["speed"] == 9600
                     && failed["failure"] == "No Answer" && failed["run_status"] == "failed" && failed["image_sha256"] == ""
                     // Working time: the whole download is spent on its one controller; a silent one costs three
                     // time-outs at each speed at least.
                     && first["duration_ms"].toInteger() > 0 && first["duration_ms"].toInteger() <= downloadMs
                     && failed["duration_ms"].toInteger() >= 4 * 3 * 50
                     && QDateTime::fromString(first["time_utc"].toString(), Qt::ISODateWithMs).timeSpec() == Qt::UTC,
                 qPrintable(all.out));

        struct Row { QStringList filter; QStringList records; };
        const Row rows[] = {
            {{"--controller", "1"}, {"download-serial:1:ok:" + sampleSum, "flash-info:1:ok:" + sampleSum}},
            {{"--status", "failed"}, {"flash-info:2:failed:"}},
            {{"--image", sample}, {"download-serial:1:ok:" + sampleSum}},
            {{"--image", sampleSha.toUpper()}, {"download-serial:1:ok:" + sampleSum}},
            // Controller 1 holds the image by its latest answer; 2 did not answer; 3 holds another.
            {{"--not-image", sample}, {"flash-info:2:failed:", "flash-info:3:ok:1E02"}},
            {{"--not-image", sampleSum.toLower(), "--controller", "3"}, {"flash-info:3:ok:1E02"}},
            {{"--since", QDate::currentDate().addDays(2).toString(Qt::ISODate)}, {}},
            {{"--station", "another"}, {}},
        };
        for (const Row &row : rows) {
            const Run r = run(history + row.filter, home.path());
            QVERIFY2(r.exit == 0, qPrintable(r.said()));
            QCOMPARE(recordsOf(r), row.records);
        }
        const Run csv = run(history + QStringList{"--format", "csv", "--status", "failed"}, home.path());
        QVERIFY2(csv.exit == 0 && csv.out.startsWith("time_utc,station,operation,port,controller,outcome,") && csv.out.count('\n') == 2
                     && csv.out.contains(",2,failed,,,,No Answer,"), csv.out.constData());
        const Run text = run(history + QStringList{"--format", "text"}, home.path());
        QVERIFY2(text.exit == 0 && text.out.endsWith("4 record(s) in " + home.filePath("Results.db").toUtf8() + "\n"), text.out.constData());

        // The schema's version is kept in the database; one made by a newer program is refused, not written into.
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
            db.setDatabaseName(home.filePath("Results.db"));
            QSqlQuery q(db);
            QVERIFY(db.open() && q.exec("SELECT version FROM schema_version") && q.next() && q.value(0).toInt() == 1 && !q.next()
                    && q.exec("UPDATE schema_version SET version = 2"));
        }
        QSqlDatabase::removeDatabase("check");
        const Run newer = run(history, home.path());
        QVERIFY2(newer.exit == 5 && newer.err.contains("schema version 2; this program knows up to 1"), qPrintable(newer.said()));
    }

    // A database that cannot be reached: exit 5, the run waits in the fallback file, and the next run that reaches
    // the database writes it there and says so.
    void unreachableDatabaseKeepsTheRunForLater()
    {
        const std::unique_ptr<sim::Line> line = lineOf({"1"});
        QTemporaryDir home;
        const QString db = home.filePath("Records.db"), pending = home.filePath("Results-pending.jsonl");
        const QStringList args = base(home.path(), *line) + QStringList{"--controllers", "1", "flash-info"};
        const Run lost = run(args + QStringList{"--results-db", home.filePath("no-folder/Records.db")}, home.path());
        QVERIFY2(lost.exit == 5 && lost.json["status"] == "error" && lost.json["summary"]["ok"] == 1 && lost.json["store"]["written"] == false
                     && lost.json["store"]["pending_file"] == pending && lost.json["error"]["text"].toString().contains("wait in " + pending)
                     && lost.err.contains("Results database not reached"),
                 qPrintable(lost.said()));
        const Run next = run(args + QStringList{"--results-db", db}, home.path());
        QVERIFY2(next.exit == 0 && next.json["store"]["replayed"] == 1 && next.err.contains("1 earlier run(s) that waited in " + pending)
                     && !QFileInfo::exists(pending), qPrintable(next.said()));
        const Run history = run({"--dir", home.path(), "--results-db", db, "--format", "json", "history"}, home.path());
        QCOMPARE(recordsOf(history), QStringList({"flash-info:1:ok:1E02", "flash-info:1:ok:1E02"}));
        QVERIFY(history.json["records"][0]["time_utc"].toString() < history.json["records"][1]["time_utc"].toString());
    }

    // In the window's session: a record the database cannot take is told in the main window, never in a box, and
    // waits; after the next run that reaches the database the user is offered to write it.
    void windowTellsAndOffersTheWaitingRuns()
    {
        LineBench b(vantorel::lineOf({controller(1)}));
        const QString pending = b.home.filePath("Results-pending.jsonl"), db = b.home.filePath("Records.db");
        b.session->setResultsDatabase(b.home.filePath("no-folder/Records.db"));
        b.select({1});
        b.session->run(Session::Operation::FlashInfo);
        QVERIFY2(b.m().ResultsNote.text().startsWith("Results database not reached") && b.desk.boxes.isEmpty() && QFileInfo::exists(pending),
                 qPrintable(b.m().ResultsNote.text()));
        b.session->setResultsDatabase(db);
        b.desk.answers << true;
        b.session->run(Session::Operation::FlashInfo);
        QVERIFY2(b.desk.boxes.size() == 1 && b.desk.boxes[0].text.startsWith("1 earlier run(s) wait in " + pending)
                     && b.m().ResultsNote.text().startsWith("1 earlier run(s) that waited in") && !QFileInfo::exists(pending),
                 qPrintable(b.m().ResultsNote.text()));
        StoreTarget target;
        QString error;
        QVERIFY(StoreTarget::parse(db, {}, target, error));
        ResultsStore store(target);
        QList<HistoryRow> rows;
        QVERIFY2(store.history({}, rows, error) && rows.size() == 2 && rows[0].controller().outcome == "ok", qPrintable(error));
    }

    // A server that takes the connection and never answers keeps the run waiting for its time-out: the window is
    // served meanwhile and says what it waits for, then that the records wait in the fallback file.
    void windowIsServedWhileTheServerKeepsItWaiting()
    {
        if (!QSqlDatabase::isDriverAvailable("QPSQL"))
            skipOrFail("Qt's PostgreSQL driver is not installed (Debian: libqt6sql6-psql); scripts/setup installs it");
        QTcpServer mute; // the system takes connections for it; nothing reads them
        QVERIFY(mute.listen(QHostAddress::LocalHost));
        LineBench b(vantorel::lineOf({controller(1)}));
        b.session->setResultsDatabase(QString("postgresql://station@127.0.0.1:%1/records").arg(mute.serverPort()));
        QStringList notesSeen;
        b.desk.onProcessEvents = [&] {
            notesSeen << b.m().ResultsNote.text();
            if (notesSeen.last().startsWith("Writing")) // a fault of the window's while it waits loses no record
                throw std::out_of_range("row 32");
        };
        b.select({1});
        b.session->run(Session::Operation::FlashInfo);
        QVERIFY2(notesSeen.contains(QString("Writing this run's records to postgresql://station@127.0.0.1:%1/records ...").arg(mute.serverPort()))
                     && b.m().ResultsNote.text().startsWith("Results database not reached")
                     && QFileInfo::exists(b.home.filePath("Results-pending.jsonl")),
                 qPrintable(notesSeen.join('\n') + b.m().ResultsNote.text()));
    }

    // Two stations writing at once to one server; the server stopped during a run, whose records then wait and are
    // written by the station's next run.
    void postgresSharedByStations()
    {
        if (!PgServer::available())
            skipOrFail("PostgreSQL's server programs are not installed (Debian: postgresql); scripts/setup installs them");
        PgServer server;
        QVERIFY(server.ok);
        const std::unique_ptr<sim::Line> lineA = lineOf({"1", R"(2, "faults": {"silent": true})"}), lineB = lineOf({"1", "2"});
        QTemporaryDir homeA, homeB;
        for (auto [home, name] : {std::pair{&homeA, "A"}, std::pair{&homeB, "B"}})
            QVERIFY(writeFile(home->filePath("Vantorel.ini"), "[Results]\nDatabase=" + server.url().toUtf8() + "\nStation=line3-" + name + "\n"));
        const QStringList both = {"--controllers", "1", "flash-info"};
        auto a = start(base(homeA.path(), *lineA) + both, homeA.path()), b = start(base(homeB.path(), *lineB) + both, homeB.path());
        const Run ra = finish(*a), rb = finish(*b);
        QVERIFY2(ra.exit == 0 && rb.exit == 0 && ra.json["store"]["written"] == true && rb.json["store"]["written"] == true
, qPrintable(ra.said() + rb.said()));

        // Controller 2 is silent: the run waits on it while the server goes away.
        auto during = start(base(homeA.path(), *lineA) + QStringList{"--controllers", "1,2", "flash-info"}, homeA.path());
        QByteArray seen;
        during->setReadChannel(QProcess::StandardError);
        during->waitForStarted(Patience);
        for (QDeadlineTimer bound(Patience); !seen.contains("Controller 2") && !bound.hasExpired() && during->state() == QProcess::Running;)
            if (during->waitForReadyRead(100))
                seen += during->readAllStandardError();
        QVERIFY2(seen.contains("Controller 2") && server.stop(), seen.constData());
        const Run lost = finish(*during);
        QVERIFY2(lost.exit == 5 && lost.json["store"]["written"] == false && lost.json["controllers"].toArray().size() == 2
                     && !(ra.said() + lost.said() + seen).contains("s3cret"), qPrintable(lost.said() + seen));
        QVERIFY(server.start());
        const Run again = run(base(homeA.path(), *lineA) + both, homeA.path());
        QVERIFY2(again.exit == 0 && again.json["store"]["replayed"] == 1, qPrintable(again.said()));

        // From the window: the same records, through the session.
        LineBench w(vantorel::lineOf({controller(1)}));
        w.session->setResultsDatabase(server.url());
        w.select({1});
        w.session->run(Session::Operation::FlashInfo);
        QVERIFY2(w.m().ResultsNote.text().isEmpty(), qPrintable(w.m().ResultsNote.text()));
        const Run window = run({"--results-db", server.url(), "--station", QSysInfo::machineHostName(), "--format", "json", "history"},
                               homeB.path());
        QVERIFY2(recordsOf(window) == QStringList({"flash-info:1:ok:1E02"}) && window.json["records"][0]["port"] == w.line->slavePath()
                     && window.json["records"][0]["duration_ms"].isDouble(), qPrintable(window.said()));

        const Run history = run({"--results-db", server.url(), "--station", "line3-A", "--format", "json", "history"}, homeB.path());
        QCOMPARE(recordsOf(history), QStringList({"flash-info:1:ok:1E02", "flash-info:1:ok:1E02", "flash-info:2:failed:",
                                                  "flash-info:1:ok:1E02"}));
        const Run fromB = run({"--dir", homeB.path(), "--format", "json", "history"}, homeB.path());
        QVERIFY2(recordsOf(fromB).size() == 6 && fromB.json["database"].toString().startsWith("postgresql://vantorel@"), qPrintable(fromB.said()));
    }
};

QTEST_MAIN(TestStore)
#include "test_store.moc"
