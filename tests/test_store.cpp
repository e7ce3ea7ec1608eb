// The results database as stations use it: the real vantorel-cli on simulated lines writing to SQLite and to a real
// PostgreSQL server this test starts itself, read back through `history`.
#include "sim/line.h"
#include "state/log.h"
#include "store/keeper.h"
#include "store/resultsstore.h"
#include "support/shardmain.h"
#include "support/schemacheck.h"
#include "support/hexbuilder.h"
#include "support/linebench.h"
#include "support/pgserver.h"
#include "ui/mainwindow.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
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

struct CliRun { // exit -1: crashed or never ended
    int exit = -1; QByteArray out; QString err; QJsonObject json;
    QString said() const { return QString("exit %1\nstdout: %2\nstderr: %3").arg(exit).arg(QString(out), err); }
};

std::unique_ptr<QProcess> start(const QStringList &args, const QString &home, const QStringList &env = {})
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString &set : QStringList{"VANTOREL_HOME=" + home} + env)
        e.insert(set.section('=', 0, 0), set.section('=', 1));
    p->setProcessEnvironment(e);
    p->start(QStringLiteral(VANTOREL_CLI), args);
    return p;
}

CliRun finish(QProcess &p)
{
    p.waitForFinished(Patience);
    const QByteArray out = p.readAllStandardOutput();
    const bool ended = p.state() == QProcess::NotRunning && p.exitStatus() == QProcess::NormalExit;
    return {ended ? p.exitCode() : -1, out, QString::fromLocal8Bit(p.readAllStandardError()), schemaChecked(out)};
}

CliRun run(const QStringList &args, const QString &home, const QStringList &env = {}) { return finish(*start(args, home, env)); }

// Reads stderr of a started program until 'text' shows (or it ends); what was read.
QByteArray waitFor(QProcess &p, const QByteArray &text)
{
    QByteArray seen;
    p.setReadChannel(QProcess::StandardError);
    p.waitForStarted(Patience);
    for (QDeadlineTimer bound(Patience); !seen.contains(text) && !bound.hasExpired() && p.state() == QProcess::Running;)
        if (p.waitForReadyRead(100))
            seen += p.readAllStandardError();
    return seen;
}

// Mount namespaces of our own: a read-only or full disk without touching the machine's.
bool ownMountsAvailable() { return QProcess::execute("unshare", {"-Urm", "true"}) == 0; }

// The program with 'folder' a fresh tmpfs mounted with 'options', after 'prepare' (a shell command; "$2" is the folder).
CliRun runOnOwnMount(const QString &folder, const QString &options, const QString &prepare, const QStringList &args)
{
    QProcess p;
    p.setEnvironment(QProcess::systemEnvironment() << "VANTOREL_HOME=" + folder);
    p.start("unshare", QStringList{"-Urm", "sh", "-c", "mount -t tmpfs -o \"$1\" tmpfs \"$2\" && " + prepare
                                                          + " && shift 2 && exec \"$@\"", "sh", options, folder,
                                   VANTOREL_CLI} + args);
    return finish(p);
}

QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A results database as an earlier Vantorel made it, of schema 1 (before units were kept) or 3 (before station runs):
// one run on controllers 1 and 3.
bool makeOldSchema(QSqlDatabase db, int version = 1)
{
    QSqlQuery q(db);
    for (const char *sql : {"CREATE TABLE schema_version (version INTEGER NOT NULL)", "INSERT INTO schema_version VALUES (1)",
                            "CREATE TABLE runs (run_uid TEXT PRIMARY KEY, time_utc TEXT NOT NULL, station TEXT NOT NULL, operation TEXT NOT NULL, "
                            "port TEXT NOT NULL, image_path TEXT NOT NULL, image_sha256 TEXT NOT NULL, file_checksum TEXT NOT NULL, "
                            "settings TEXT NOT NULL, status TEXT NOT NULL, program_version TEXT NOT NULL)",
                            "CREATE TABLE controllers (run_uid TEXT NOT NULL REFERENCES runs(run_uid), controller INTEGER NOT NULL, "
                            "outcome TEXT NOT NULL, version TEXT NOT NULL, checksum TEXT NOT NULL, speed INTEGER, failure TEXT NOT NULL, "
                            "erased INTEGER NOT NULL, duration_ms BIGINT, PRIMARY KEY (run_uid, controller))",
                            "INSERT INTO runs VALUES ('old-run', '2020-01-01T00:00:00.000Z', 'old-station', 'flash-info', 'COM 1', '', '', '', "
                            "'{}', 'ok', '0.9')",
                            "INSERT INTO controllers VALUES ('old-run', 1, 'ok', '01/00/01', '1111', 9600, '', 0, NULL)",
                            "INSERT INTO controllers VALUES ('old-run', 3, 'failed', '', '', NULL, 'No Answer', 0, NULL)"})
        if (!q.exec(sql))
            return qWarning("%s", qPrintable(q.lastError().text())), false;
    const QStringList toThree = {"ALTER TABLE controllers ADD COLUMN unit TEXT NOT NULL DEFAULT ''",
                                 "UPDATE controllers SET failure = 'no-answer' WHERE failure = 'No Answer'",
                                 "UPDATE schema_version SET version = 3"};
    for (const QString &sql : version == 3 ? toThree : QStringList())
        if (!q.exec(sql))
            return qWarning("%s", qPrintable(q.lastError().text())), false;
    return true;
}
// "operation:controller:outcome:checksum" per record, oldest first.
QStringList recordsOf(const CliRun &history)
{
    QStringList rows;
    for (const QJsonValue &r : history.json["records"].toArray())
        rows << QString("%1:%2:%3:%4").arg(r["operation"].toString()).arg(r["controller"].toInt()).arg(r["outcome"].toString(), r["checksum"].toString());
    return rows;
}

} // namespace

class TestStore : public QObject {
    Q_OBJECT

    QTemporaryDir files;
    QString sample, sampleLf, sampleSum, sampleSha;
    std::unique_ptr<PgServer> pg; // one cluster for the tests that only need a server

    PgServer *cluster()
    {
        if (!pg && PgServer::available())
            pg = std::make_unique<PgServer>();
        return pg && pg->ok ? pg.get() : nullptr;
    }

    // Two runs of board SN1234 (controller 1) into 'db', which holds a run of the first schema already.
    void checkUnits(const QString &home, const QString &db)
    {
        const std::unique_ptr<sim::Line> line = lineOf({"1", "2"});
        const QStringList common = base(home, *line) + QStringList{"--results-db", db};
        const CliRun download = run(common + QStringList{"--controllers", "1,2", "--unit", "1=SN1234", "--unit", "2=SN9", "--file", sample,
                                                      "download-serial"}, home);
        const CliRun info = run(common + QStringList{"--controllers", "1", "--unit", "1=SN1234", "flash-info"}, home);
        QVERIFY2(download.exit == 0 && info.exit == 0 && download.json["store"]["written"] == true && info.json["store"]["written"] == true,
                 qPrintable(download.said() + info.said()));
        const QStringList history = {"--results-db", db, "--format", "json", "history"};
        const CliRun board = run(history + QStringList{"--unit", "SN1234"}, home);
        QCOMPARE(recordsOf(board), QStringList({"flash-info:1:ok:" + sampleSum, "download-serial:1:ok:" + sampleSum}));
        const QJsonValue latest = board.json["records"][0], first = board.json["records"][1];
        QVERIFY2(latest["unit"] == "SN1234" && first["unit"] == "SN1234" && first["image_sha256"] == sampleSha && first["file_checksum"] == sampleSum
                     && latest["station"] == QSysInfo::machineHostName() && latest["outcome"] == "ok"
                     && latest["time_utc"].toString() > first["time_utc"].toString(),
                 qPrintable(board.said()));
        const CliRun all = run(history, home);
        QStringList units;
        for (const QJsonValue &r : all.json["records"].toArray())
            units << r["controller"].toVariant().toString() + "=" + r["unit"].toString();
        QCOMPARE(units, QStringList({"1=", "3=", "1=SN1234", "2=SN9", "1=SN1234"})); // the run of the first schema has none
        // Its failure, kept in the window's words then, is upgraded to its code; the text still says the words.
        const CliRun old = run(history + QStringList{"--controller", "3"}, home), oldText = run({"--results-db", db, "--controller", "3", "history"}, home);
        QVERIFY2(old.json["records"][0]["failure"] == "no-answer" && oldText.out.contains("failed: No Answer"), qPrintable(old.said() + oldText.said()));
        const CliRun text = run({"--results-db", db, "--unit", "SN9", "history"}, home);
        QVERIFY2(text.exit == 0 && text.out.contains("     2  SN9 ") && text.out.contains("\n1 record(s) in "), text.out.constData());
    }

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
        const QByteArray bytes = f.readAll();
        sampleSha = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        sampleLf = files.filePath("sample-lf.hex");
        QVERIFY(writeFile(sampleLf, QByteArray(bytes).replace("\r\n", "\n")));
    }

    // Every run in Results.db of the program folder; history answers from it in each format, filtered.
    void sqliteKeepsEveryRunAndHistoryFindsThem()
    {
        const std::unique_ptr<sim::Line> line = lineOf({"1", R"(2, "faults": {"silent": true})", "3"});
        QTemporaryDir home;
        QElapsedTimer took;
        took.start();
        const CliRun download = run(base(home.path(), *line) + QStringList{"--controllers", "1", "--file", sample, "download-serial"}, home.path());
        const qint64 downloadMs = took.elapsed();
        const CliRun info = run(base(home.path(), *line) + QStringList{"--controllers", "1-3", "--timeout", "50", "flash-info"}, home.path());
        QVERIFY2(download.exit == 0 && download.json["store"]["written"] == true && info.exit == 1 && info.json["store"]["written"] == true,
                 qPrintable(download.said() + info.said()));

        // Both documents passed the schema (run() checks every one); it is no rubber stamp: each break is refused.
        const auto broken = [&](const QString &key, const QJsonValue &value, bool inController) {
            QJsonObject r = info.json;
            QJsonArray rows = r["controllers"].toArray();
            QJsonObject c = rows[1].toObject();
            QJsonObject &changed = inController ? c : r;
            value.isUndefined() ? void(changed.remove(key)) : void(changed[key] = value);
            rows[1] = c;
            r["controllers"] = rows;
            return !JsonSchema::project().problems(r, "runReport").isEmpty();
        };
        QVERIFY(!broken("failure", "no-answer", true)); // as written: sound
        QVERIFY(broken("failure", "No Answer", true) && broken("ver", "", true) && broken("speed", "9600", true)
                && broken("speed", 9601, true) && broken("erased", 0, true) && broken("shown", QJsonValue(), false));

        const QStringList history = {"--dir", home.path(), "--format", "json", "history"};
        const CliRun all = run(history, home.path());
        QVERIFY2(all.exit == 0, qPrintable(all.said()));
        QCOMPARE(recordsOf(all), QStringList({"download-serial:1:ok:" + sampleSum, "flash-info:1:ok:" + sampleSum,
                                              "flash-info:2:failed:", "flash-info:3:ok:1E02"}));
        const QJsonValue first = all.json["records"][0], failed = all.json["records"][2];
        QVERIFY2(first["image_sha256"] == sampleSha && first["file_checksum"] == sampleSum && first["station"] == QSysInfo::machineHostName() && first["run_status"] == "ok"
                     && first["settings"]["timeout_ms"] == 1500 && first["settings"]["start_speed"] == 9600 && first["port"] == line->slavePath() && first["speed"] == 9600
                     && failed["failure"] == "no-answer" && failed["run_status"] == "failed" && failed["image_sha256"] == ""
                     // Working time: the whole download is spent on its one controller; a silent one costs three
                     // time-outs at each speed at least.
                     && first["duration_ms"].toInteger() > 0 && first["duration_ms"].toInteger() <= downloadMs
                     && failed["duration_ms"].toInteger() >= 4 * 3 * 50
                     && QDateTime::fromString(first["time_utc"].toString(), Qt::ISODateWithMs).timeSpec() == Qt::UTC,
                 qPrintable(all.out));

        struct Row { QStringList filter; QStringList records; };
        const Row rows[] = {
            {{"--image", sample}, {"download-serial:1:ok:" + sampleSum}},
            {{"--image", sampleSha.toUpper()}, {"download-serial:1:ok:" + sampleSum}},
            // Controller 1 holds the image by its latest answer; 2 did not answer; 3 holds another.
            {{"--not-image", sample}, {"flash-info:2:failed:", "flash-info:3:ok:1E02"}},
            {{"--not-image", sampleSum.toLower(), "--controller", "3"}, {"flash-info:3:ok:1E02"}},
            // The same image written with other line ends: no run chose this file, its controllers hold it all the same.
            {{"--not-image", sampleLf}, {"flash-info:2:failed:", "flash-info:3:ok:1E02"}},
            {{"--since", QDate::currentDate().addDays(2).toString(Qt::ISODate)}, {}},
        };
        for (const Row &row : rows) {
            const CliRun r = run(history + row.filter, home.path());
            QVERIFY2(r.exit == 0, qPrintable(r.said()));
            QCOMPARE(recordsOf(r), row.records);
        }
        const CliRun csv = run(history + QStringList{"--format", "csv", "--status", "failed"}, home.path());
        QVERIFY2(csv.exit == 0 && csv.out.startsWith("time_utc,station,operation,port,controller,outcome,") && csv.out.count('\n') == 2
                     && csv.out.contains(",program_version,unit,station_run\n") && csv.out.contains(",2,failed,,,,no-answer,"), csv.out.constData());
        const CliRun text = run(history + QStringList{"--format", "text"}, home.path());
        QVERIFY2(text.exit == 0 && text.out.endsWith("4 record(s) in " + home.filePath("Results.db").toUtf8() + "\n"), text.out.constData());

        // The schema's version is kept in the database; one made by a newer program is refused, not written into.
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
            db.setDatabaseName(home.filePath("Results.db"));
            QSqlQuery q(db);
            QVERIFY(db.open() && q.exec("SELECT version FROM schema_version") && q.next() && q.value(0).toInt() == ResultsStore::kSchemaVersion
                    && !q.next() && q.exec(QString("UPDATE schema_version SET version = %1").arg(ResultsStore::kSchemaVersion + 1)));
        }
        QSqlDatabase::removeDatabase("check");
        const CliRun newer = run(history, home.path());
        QVERIFY2(newer.exit == 5 && newer.err.contains(QString("schema version %1; this program knows up to %2")
                                                           .arg(ResultsStore::kSchemaVersion + 1).arg(ResultsStore::kSchemaVersion)),
                 qPrintable(newer.said()));
    }

    // In the window's session: a record the database cannot take is told in the main window, never in a box, and
    // waits; after the next run that reaches the database the user is offered to write it.
    void windowTellsAndOffersTheWaitingRuns()
    {
        LineBench b(vantorel::lineOf({controller(1)}));
        const QString pending = b.home.filePath("Results-pending.jsonl"), db = b.home.filePath("later/Records.db");
        MainWindow window(*b.session);
        window.show();
        const QLabel *note = window.findChild<QLabel *>("ResultsNote");
        b.session->setResultsDatabase(db); // its folder is not there yet
        b.select({1});
        b.session->run(Session::Operation::FlashInfo);
        QVERIFY2(b.m().ResultsNote.text().startsWith("Results database not reached") && b.desk.boxes.isEmpty() && QFileInfo::exists(pending)
                     && note && note->isVisible() && note->text() == b.m().ResultsNote.text(),
                 qPrintable(b.m().ResultsNote.text()));
        QVERIFY(QDir(b.home.path()).mkdir("later"));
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

        // A run meant for another database is never offered for this one; the window says where it waits.
        const QString elsewhere = b.home.filePath("no-folder/Other.db");
        QVERIFY(!QFileInfo::exists(b.home.filePath("no-folder")));
        b.session->setResultsDatabase(elsewhere);
        b.session->run(Session::Operation::FlashInfo);
        b.session->setResultsDatabase(db);
        b.session->run(Session::Operation::FlashInfo);
        QVERIFY2(b.desk.boxes.size() == 1 && b.m().ResultsNote.text() == "Waiting in " + pending + " for another database: 1 run(s) for " + elsewhere + "."
                     && note->isVisible() && QFileInfo::exists(pending),
                 qPrintable(b.m().ResultsNote.text()));

        // A server that takes the connection and never answers: the run waits for it within the bound of its database
        // work, the window is served meanwhile and says what it waits for; a fault of the window's then loses no record.
        if (!QSqlDatabase::isDriverAvailable("QPSQL"))
            skipOrFail("Qt's PostgreSQL driver is not installed (Debian: libqt6sql6-psql); scripts/setup installs it");
        QTcpServer mute; // the system takes connections for it; nothing reads them
        QVERIFY(mute.listen(QHostAddress::LocalHost));
        const QString silent = QString("postgresql://station@127.0.0.1:%1/records").arg(mute.serverPort());
        b.session->setResultsDatabase(silent);
        QStringList notesSeen;
        b.desk.onProcessEvents = [&] {
            notesSeen << b.m().ResultsNote.text();
            if (notesSeen.last().startsWith("Writing"))
                throw std::out_of_range("row 32");
        };
        const qsizetype waiting = readAll(pending).count('\n');
        QElapsedTimer took;
        took.start();
        b.session->run(Session::Operation::FlashInfo);
        QVERIFY2(notesSeen.contains("Writing this run's records to " + silent + " ...") && b.m().ResultsNote.text().startsWith("Results database not reached")
                     && readAll(pending).count('\n') == waiting + 1 && took.elapsed() < 2 * ResultsKeeper::kBoundMs - 2000,
                 qPrintable(QString("%1 ms\n").arg(took.elapsed()) + notesSeen.join('\n') + b.m().ResultsNote.text()));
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
        const CliRun ra = finish(*a), rb = finish(*b);
        QVERIFY2(ra.exit == 0 && rb.exit == 0 && ra.json["store"]["written"] == true && rb.json["store"]["written"] == true,
                 qPrintable(ra.said() + rb.said()));

        // Controller 2 is silent: the run waits on it while the server goes away (its search of every speed takes
        // some ten seconds at this time-out, the server a fraction of one to stop).
        auto during = start(base(homeA.path(), *lineA) + QStringList{"--timeout", "400", "--controllers", "1,2", "flash-info"}, homeA.path());
        const QByteArray seen = waitFor(*during, "Controller 2");
        QVERIFY2(seen.contains("Controller 2") && server.stop(), seen.constData());
        const CliRun lost = finish(*during);
        QVERIFY2(lost.exit == 5 && lost.json["store"]["written"] == false && lost.json["controllers"].toArray().size() == 2
                     && !(ra.said() + lost.said() + seen).contains("s3cret"), qPrintable(lost.said() + seen));
        QVERIFY(server.start());
        const CliRun again = run(base(homeA.path(), *lineA) + both, homeA.path());
        QVERIFY2(again.exit == 0 && again.json["store"]["replayed"] == 1, qPrintable(again.said()));

        const CliRun history = run({"--results-db", server.url(), "--station", "line3-A", "--format", "json", "history"}, homeB.path());
        QCOMPARE(recordsOf(history), QStringList({"flash-info:1:ok:1E02", "flash-info:1:ok:1E02", "flash-info:2:failed:",
                                                  "flash-info:1:ok:1E02"}));
        const CliRun fromB = run({"--dir", homeB.path(), "--format", "json", "history"}, homeB.path());
        QVERIFY2(recordsOf(fromB).size() == 5 && fromB.json["database"].toString().startsWith("postgresql://vantorel@"), qPrintable(fromB.said()));
    }

    // 1. A board's unit is kept with its controller's record, in a database of the first schema too (upgraded), and
    // history finds the board by it: its latest run first, with image, checksum, time, station and outcome.
    void unitsAreKeptAndFoundByUnit()
    {
        QTemporaryDir home;
        const QString sqlite = home.filePath("Units.db");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "units");
            db.setDatabaseName(sqlite);
            QVERIFY(db.open() && makeOldSchema(db));
        }
        QSqlDatabase::removeDatabase("units");
        checkUnits(home.path(), sqlite);
        if (QTest::currentTestFailed())
            return;

        if (!PgServer::available() || !QSqlDatabase::isDriverAvailable("QPSQL"))
            skipOrFail("PostgreSQL's server or Qt's driver is not installed; scripts/setup installs them");
        PgServer *server = cluster();
        QVERIFY(server && server->createDatabase("units"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "units");
            db.setHostName(server->folder());
            db.setUserName("vantorel");
            db.setPassword(PgServer::Password);
            db.setDatabaseName("units");
            QVERIFY2(db.open() && makeOldSchema(db), qPrintable(db.lastError().text()));
        }
        QSqlDatabase::removeDatabase("units");
        QTemporaryDir pgHome;
        checkUnits(pgHome.path(), server->url("units"));
    }

    // The lines of one station run share its id, through the fallback file too; history shows the station run whole,
    // every port of it and no other run; a database of schema 3 is upgraded with its rows intact.
    void stationRunIsKeptAndShownWhole_data()
    {
        QTest::addColumn<bool>("postgres");
        QTest::newRow("SQLite") << false;
        QTest::newRow("PostgreSQL") << true;
    }
    void stationRunIsKeptAndShownWhole()
    {
        QFETCH(bool, postgres);
        QTemporaryDir home;
        PgServer *server = nullptr;
        if (postgres) {
            if (!PgServer::available() || !QSqlDatabase::isDriverAvailable("QPSQL"))
                skipOrFail("PostgreSQL's server or Qt's driver is not installed; scripts/setup installs them");
            server = cluster();
            QVERIFY(server);
        }
        const QString db = postgres ? server->url("stationruns") : home.filePath("later/Station.db");
        const std::unique_ptr<sim::Line> lineA = lineOf({"1"}), lineB = lineOf({"1", "2"});
        const QStringList runA = base(home.path(), *lineA) + QStringList{"--results-db", db, "--controllers", "1", "flash-info"};
        const QStringList runB = base(home.path(), *lineB) + QStringList{"--results-db", db, "--controllers", "1,2", "flash-info"};
        const QStringList shared = {"--station-run", "L3-0815"};

        // Line A's record waits: its database is not there yet.
        const CliRun waited = run(runA + shared, home.path());
        const QJsonObject line = QJsonDocument::fromJson(readAll(home.filePath("Results-pending.jsonl")).toUtf8()).object();
        QVERIFY2(waited.exit == 5 && waited.json["store"]["kept"] == "pending-file" && line["station_run"] == "L3-0815"
                     && JsonSchema::project().problems(line, "pendingRun").isEmpty(),
                 qPrintable(waited.said()));
        {
            QSqlDatabase old = QSqlDatabase::addDatabase(postgres ? "QPSQL" : "QSQLITE", "schema3");
            if (postgres) {
                QVERIFY(server->createDatabase("stationruns"));
                old.setHostName(server->folder());
                old.setUserName("vantorel");
                old.setPassword(PgServer::Password);
                old.setDatabaseName("stationruns");
            } else {
                QVERIFY(QDir(home.path()).mkdir("later"));
                old.setDatabaseName(db);
            }
            QVERIFY2(old.open() && makeOldSchema(old, 3), qPrintable(old.lastError().text()));
        }
        QSqlDatabase::removeDatabase("schema3");
        const CliRun lineBRun = run(runB + shared, home.path()), alone = run(runA + QStringList{"--unit", "1=SN%7"}, home.path());
        QVERIFY2(lineBRun.exit == 0 && lineBRun.json["store"]["replayed"] == 1 && alone.exit == 0 && alone.json["store"]["written"] == true,
                 qPrintable(lineBRun.said() + alone.said()));

        // "port:controller:station run" per record, oldest first; the run of schema 3 as it was.
        const auto rowsOf = [&](const CliRun &history) {
            QStringList rows;
            for (const QJsonValue &r : history.json["records"].toArray())
                rows << QString("%1:%2:%3").arg(r["port"] == lineA->slavePath() ? "A" : r["port"] == lineB->slavePath() ? "B" : r["port"].toString())
                            .arg(r["controller"].toInt()).arg(r["station_run"].isNull() ? "-" : r["station_run"].toString());
            return rows;
        };
        const QStringList history = {"--results-db", db, "--format", "json", "history"};
        const CliRun all = run(history, home.path());
        QCOMPARE(rowsOf(all), QStringList({"COM 1:1:-", "COM 1:3:-", "A:1:L3-0815", "B:1:L3-0815", "B:2:L3-0815", "A:1:-"}));
        QCOMPARE(recordsOf(all).mid(0, 2), QStringList({"flash-info:1:ok:1111", "flash-info:3:failed:"}));
        QVERIFY2(all.json["records"][1]["failure"] == "no-answer", qPrintable(all.said()));
        const CliRun whole = run(history + shared, home.path());
        QCOMPARE(rowsOf(whole), QStringList({"A:1:L3-0815", "B:1:L3-0815", "B:2:L3-0815"}));

        // The text table has the column only where some record has a station run; a unit's "%7" stays as given.
        const CliRun text = run({"--results-db", db, "history"}, home.path()), without = run({"--results-db", db, "--controller", "3", "history"}, home.path());
        QVERIFY2(text.exit == 0 && text.out.startsWith("time (UTC)                station       station run     operation")
                     && text.out.count(" L3-0815 ") == 3 && text.out.contains(" SN%7 ") && without.exit == 0 && !without.out.contains("station run")
                     && without.out.startsWith("time (UTC)                station       operation "),
                 qPrintable(text.said() + without.said()));
    }

    // 2. A waiting run goes only to the database it was meant for. A line kept before lines named their database
    // is taken as meant for the station's own. The others are named, counted by history, and stay.
    void waitingRunsGoOnlyWhereTheyWereMeant()
    {
        const std::unique_ptr<sim::Line> line = lineOf({"1"});
        QTemporaryDir home;
        const QString pending = home.filePath("Results-pending.jsonl"), later = home.filePath("later/Later.db");
        const QString ghost = "postgresql://ghost:pw-ghost@127.0.0.1:1/nosuchdb", ghostShown = "postgresql://ghost@127.0.0.1:1/nosuchdb";
        const QStringList args = base(home.path(), *line) + QStringList{"--controllers", "1", "flash-info"};
        for (const QString &db : {later, ghost}) { // later's folder is not there yet
            const CliRun r = run(args + QStringList{"--results-db", db}, home.path());
            QVERIFY2(r.exit == 5 && r.json["status"] == "error" && r.json["summary"]["ok"] == 1 && r.json["store"]["written"] == false
                         && r.json["store"]["kept"] == "pending-file" && r.json["store"]["pending_file"] == pending
                         && r.json["error"]["text"].toString().contains("wait in " + pending) && r.err.contains("Results database not reached"),
                     qPrintable(r.said()));
        }
        // A line as an earlier version kept it: no database named.
        QJsonObject legacy = QJsonDocument::fromJson(readAll(pending).split('\n').first().toUtf8()).object();
        QVERIFY(legacy.value("database") == later && JsonSchema::project().problems(legacy, "pendingRun").isEmpty());
        const QJsonValue waitedUid = legacy["uid"], waitedAt = legacy["time_utc"];
        legacy.remove("database");
        legacy["uid"] = "legacy-run";
        // ... with the keys of then: the start speed as "speed", boxes' texts, a failure in the window's words.
        legacy["settings"] = QJsonObject{{"speed", "9600"}, {"timeout_ms", "1500"}, {"protocol", "3"}};
        legacy["controllers"] = QJsonArray{QJsonObject{{"controller", 1}, {"outcome", "failed"}, {"failure", "No Answer"},
                                                       {"version", ""}, {"checksum", ""}, {"speed", QJsonValue()}, {"erased", false}}};
        QVERIFY(writeFile(pending, readAll(pending).toUtf8() + QJsonDocument(legacy).toJson(QJsonDocument::Compact) + "\n"));
        QVERIFY(!readAll(pending).contains("pw-ghost"));

        auto elsewhere = [](const CliRun &r) {
            QStringList named;
            for (const QJsonValue &w : r.json["store"]["waiting_elsewhere"].toArray())
                named << QString("%1=%2").arg(w["database"].toString()).arg(w["runs"].toInt());
            return named;
        };
        const QStringList both = {later + "=1", ghostShown + "=1"};
        const CliRun own = run(args, home.path()); // the station's own Results.db: the old line only
        QVERIFY2(own.exit == 0 && own.json["store"]["replayed"] == 1 && elsewhere(own) == both
                     && own.err.contains("Left waiting in " + pending + " for the database each was meant for: "),
                 qPrintable(own.said()));
        const CliRun other = run(args + QStringList{"--results-db", home.filePath("Other.db")}, home.path());
        QVERIFY2(other.exit == 0 && other.json["store"]["replayed"] == 0 && elsewhere(other) == both, qPrintable(other.said()));

        const CliRun json = run({"--dir", home.path(), "--format", "json", "history"}, home.path());
        const CliRun text = run({"--dir", home.path(), "history"}, home.path());
        QStringList waiting;
        for (const QJsonValue &w : json.json["waiting"].toArray())
            waiting << QString("%1=%2").arg(w["database"].toString()).arg(w["runs"].toInt());
        QJsonValue replayed;
        for (const QJsonValue &r : json.json["records"].toArray())
            replayed = r["run_uid"] == "legacy-run" ? r : replayed;
        QVERIFY2(replayed["failure"] == "no-answer" && replayed["failure_text"] == "No Answer" && replayed["settings"]["start_speed"] == 9600
                     && replayed["settings"]["timeout_ms"] == 1500 && replayed["settings"]["protocol"] == 3, qPrintable(json.said()));
        QVERIFY2(recordsOf(json).size() == 2 && waiting == both && json.json["pending_file"] == pending
                     && text.out.contains("1 run(s) wait in " + pending.toUtf8() + " for " + later.toUtf8() + "\n"),
                 qPrintable(json.said() + text.said()));

        QVERIFY(QDir(home.path()).mkdir("later"));
        const CliRun meant = run(args + QStringList{"--results-db", later}, home.path());
        QVERIFY2(meant.exit == 0 && meant.json["store"]["replayed"] == 1 && meant.err.contains("1 earlier run(s) that waited in " + pending)
                     && readAll(pending).count('\n') == 1 && readAll(pending).contains("nosuchdb"),
                 qPrintable(meant.said()));
        const CliRun kept = run({"--results-db", later, "--format", "json", "history"}, home.path());
        QVERIFY2(recordsOf(kept) == QStringList({"flash-info:1:ok:1E02", "flash-info:1:ok:1E02"}) // the waiting one keeps its own time
                     && kept.json["records"][0]["run_uid"] == waitedUid && kept.json["records"][0]["time_utc"] == waitedAt,
                 qPrintable(kept.said()));

        // The same between two databases of one server: a throwaway database's run never lands in the other.
        if (!PgServer::available() || !QSqlDatabase::isDriverAvailable("QPSQL"))
            skipOrFail("PostgreSQL's server or Qt's driver is not installed; scripts/setup installs them");
        PgServer *server = cluster();
        QVERIFY(server);
        QTemporaryDir station;
        const QStringList pgArgs = base(station.path(), *line) + QStringList{"--controllers", "1", "flash-info", "--results-db"};
        const CliRun early = run(pgArgs + QStringList{server->url("throwaway")}, station.path());
        const CliRun production = run(pgArgs + QStringList{server->url("production")}, station.path());
        QVERIFY(server->createDatabase("production"));
        const CliRun reached = run(pgArgs + QStringList{server->url("production")}, station.path());
        QVERIFY2(early.exit == 5 && production.exit == 5 && reached.exit == 0 && reached.json["store"]["replayed"] == 1
                     && elsewhere(reached) == QStringList({"postgresql://vantorel@" + server->folder() + ":5432/throwaway=1"}),
                 qPrintable(early.said() + production.said() + reached.said()));
        QVERIFY(server->createDatabase("throwaway"));
        const CliRun throwaway = run(pgArgs + QStringList{server->url("throwaway")}, station.path());
        QVERIFY2(throwaway.exit == 0 && throwaway.json["store"]["replayed"] == 1 && !QFileInfo::exists(station.filePath("Results-pending.jsonl")),
                 qPrintable(throwaway.said()));
        QCOMPARE(recordsOf(run({"--results-db", server->url("production"), "--format", "json", "history"}, station.path())).size(), 2);
    }

    // 3. A password on the command line is warned about and blanked from what other users can read; PGPASSWORD and
    // the password files work instead; a Vantorel.ini holding one is its owner's only; nothing written shows it.
    void passwordsStayPrivate()
    {
        if (!PgServer::available() || !QSqlDatabase::isDriverAvailable("QPSQL"))
            skipOrFail("PostgreSQL's server or Qt's driver is not installed; scripts/setup installs them");
        PgServer *server = cluster();
        QVERIFY(server);
        const std::unique_ptr<sim::Line> line = lineOf({"1", R"(2, "faults": {"silent": true})"});
        QTemporaryDir home;
        const QString logCopy = home.filePath("run.log"), rows = home.filePath("rows.csv");
        auto p = start(base(home.path(), *line) + QStringList{"--controllers", "1,2", "--timeout", "300", "--results-db", server->url(),
                                                              "--log", logCopy, "--results", rows, "flash-info"}, home.path());
        const QByteArray seen = waitFor(*p, "Controller 2");
        const QByteArray cmdline = readAll(QString("/proc/%1/cmdline").arg(p->processId())).toUtf8();
        const CliRun given = finish(*p);
        const QString warned = seen + given.err;
        QVERIFY2(given.exit == 1 && given.json["store"]["written"] == true && warned.contains("warning: --results-db holds a password")
                     && warned.contains("PGPASSWORD") && warned.contains("PGPASSFILE") && warned.contains("~/.pgpass")
                     && cmdline.contains("postgresql://vantorel:") && !cmdline.contains(PgServer::Password),
                 qPrintable(given.said() + seen + "\ncmdline: " + cmdline));

        // The ways that keep it off the command line (libpq's own); without any, the server refuses.
        QTemporaryDir noHome, withPgpass;
        const QString pgpass = withPgpass.filePath(".pgpass");
        QVERIFY(writeFile(pgpass, QByteArray("*:*:*:*:") + PgServer::Password + "\n")
                && QFile::setPermissions(pgpass, QFile::ReadOwner | QFile::WriteOwner));
        struct Way { QStringList env; int exit; };
        const Way ways[] = {{{QString("PGPASSWORD=") + PgServer::Password, "HOME=" + noHome.path()}, 0},
                            {{"PGPASSFILE=" + pgpass, "HOME=" + noHome.path()}, 0},
                            {{"HOME=" + withPgpass.path()}, 0},
                            {{"HOME=" + noHome.path()}, 5}};
        QString everything = given.said() + seen;
        for (const Way &way : ways) {
            const CliRun r = run({"--results-db", server->urlWithoutPassword(), "--format", "json", "history"}, home.path(), way.env);
            QVERIFY2(r.exit == way.exit && !r.err.contains("warning"), qPrintable(way.env.join(' ') + "\n" + r.said()));
            everything += r.said();
        }

        // In Vantorel.ini: readable by its owner only, however it was made, also once saved again.
        QTemporaryDir station;
        const QString ini = station.filePath("Vantorel.ini");
        QVERIFY(writeFile(ini, "[Results]\nDatabase=" + server->url("nosuchdb").toUtf8() + "\n")
                && QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        for (const QStringList &more : {QStringList{}, QStringList{"--save"}}) {
            const CliRun r = run(base(station.path(), *line) + more + QStringList{"--controllers", "1", "flash-info"}, station.path());
            QVERIFY2(r.exit == 5 && r.json["store"]["kept"] == "pending-file" && !(QFile::permissions(ini) & others)
                         && readAll(ini).contains(PgServer::Password),
                     qPrintable(r.said()));
            everything += r.said();
        }
        for (const QString &file : {logCopy, rows, home.filePath("Log.txt"), station.filePath("Log.txt"), station.filePath("Results-pending.jsonl")})
            everything += readAll(file);
        QVERIFY2(everything.contains("nosuchdb") && !everything.contains(PgServer::Password), qPrintable(everything));
    }

    // 4. Nothing a reader can be fooled by: a cell that would be a formula is text, in the records file and in
    // history's CSV; a name with a line break stays on its record's line in the --log copy, Log.txt and the table.
    void recordsCannotBeForged()
    {
        const std::unique_ptr<sim::Line> line = lineOf({"1"});
        QTemporaryDir home;
        const QString forged = home.filePath("fw\n2026-01-01T00:00:00.000+00:00 vantorel-cli end: status=ok cancelled=no c1=ok\n.hex");
        const QString logCopy = home.filePath("run.log"), rows = home.filePath("rows.csv");
        QVERIFY(QFile::copy(sample, forged) && writeFile(home.filePath("Vantorel.ini"), "[Results]\nStation=\"=1+2\"\n"));
        const CliRun r = run(base(home.path(), *line) + QStringList{"--controllers", "1", "--unit", "1=-2+3", "--file", forged, "--log", logCopy,
                                                                 "--results", rows, "--format", "csv", "download-serial"}, home.path());
        QVERIFY2(r.exit == 0 && r.out.endsWith(",ok,ok,'-2+3\n") && readAll(rows).endsWith(",ok,ok,'-2+3\n"), qPrintable(r.said()));

        const QStringList copied = readAll(logCopy).split('\n', Qt::SkipEmptyParts);
        static const QRegularExpression stamped("^\\d{4}-\\d\\d-\\d\\dT\\S+ "), verdict("^\\S+ vantorel-cli end: ");
        QVERIFY2(!copied.isEmpty() && std::all_of(copied.begin(), copied.end(), [](const QString &l) { return stamped.match(l).hasMatch(); })
                     && copied.filter(verdict).size() == 1 && copied.filter(verdict).first().contains("end: status=ok cancelled=no c1=ok")
                     && copied.first().contains("fw\\n2026-01-01T00:00:00.000+00:00 vantorel-cli end:"),
                 qPrintable(copied.join('\n')));

        const CliRun csv = run({"--dir", home.path(), "--format", "csv", "history"}, home.path());
        const CliRun text = run({"--dir", home.path(), "history"}, home.path());
        QVERIFY2(csv.exit == 0 && csv.out.contains("Z,'=1+2,download-serial,") && csv.out.endsWith(",'-2+3,\n"), csv.out.constData());
        QVERIFY2(text.exit == 0 && text.out.count('\n') == 3 && text.out.contains("fw\\n2026-01-01T00:00:00.000+00:00 vantorel-cli end:"),
                 text.out.constData());

        // Log.txt takes the same way: whatever a line holds, one write is one line.
        Log log;
        QVERIFY(log.open(home.filePath("Own.txt")));
        log.write("Message : a\r\nvantorel-cli end: status=ok\x1b[2K\xe2\x80\xae");
        log.close();
        QCOMPARE(readAll(home.filePath("Own.txt")), QString("Message : a\\r\\nvantorel-cli end: status=ok\\x1B[2K\\u202E\r\n"));
    }

    // 5. Right reasons: a read-only or full program folder is named as such, with the records' fate.
    void rightReasonsAreGiven()
    {
        QTemporaryDir home;
        if (!ownMountsAvailable())
            QSKIP("no mount namespace of our own (unshare -Urm) on this machine: read-only and full disks are not tried");
        const std::unique_ptr<sim::Line> line = lineOf({"1"});
        struct Disk { QString options, prepare, reason; };
        const Disk disks[] = {{"ro", "true", "is read-only for this user"},
                              {"size=256k", R"({ dd if=/dev/zero of="$2/fill" bs=4k 2>/dev/null; true; })", "is full (free some space)"}};
        for (const Disk &disk : disks) {
            QTemporaryDir folder;
            const CliRun r = runOnOwnMount(folder.path(), disk.options, disk.prepare,
                                        base(folder.path(), *line) + QStringList{"--controllers", "1", "--results-db",
                                                                                 home.filePath("no-folder/R.db"), "flash-info"});
            QVERIFY2(r.exit == 5 && r.json["store"]["kept"] == "lost" && r.json["store"]["problem"].toString().contains(disk.reason)
                         && r.json["error"]["text"].toString().contains("This run's records are lost: the fallback file")
                         && r.err.contains(disk.reason) && !r.err.contains("stays locked"),
                     qPrintable(disk.options + "\n" + r.said()));
        }
    }

    // 5. The line never waits for the database: a SQLite file another program keeps locked is waited for after the
    // run, within the one bound of a run's database work (a server that never answers: windowTellsAndOffersTheWaitingRuns).
    void databaseIsWaitedForAfterTheRunWithinItsBound()
    {
        const std::unique_ptr<sim::Line> line = lineOf({"1"});
        QTemporaryDir home;
        const QStringList args = base(home.path(), *line) + QStringList{"--controllers", "1", "flash-info"};
        QVERIFY(run(args, home.path()).exit == 0);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "locker");
            db.setDatabaseName(home.filePath("Results.db"));
            QSqlQuery q(db);
            QVERIFY(db.open() && q.exec("BEGIN IMMEDIATE"));
            QElapsedTimer took;
            took.start();
            auto p = start(args, home.path());
            const QByteArray seen = waitFor(*p, "Controller 1");
            const qint64 toLine = took.elapsed();
            const CliRun locked = finish(*p);
            const qint64 total = took.elapsed();
            QVERIFY2(seen.contains("Controller 1") && toLine < ResultsKeeper::kBoundMs - 2000 && locked.exit == 5
                         && locked.json["store"]["kept"] == "pending-file" && locked.json["store"]["problem"].toString().contains("locked")
                         && total >= ResultsKeeper::kBoundMs - 500 && total < 2 * ResultsKeeper::kBoundMs - 2000,
                     qPrintable(QString("%1 ms to the line, %2 ms in all\n").arg(toLine).arg(total) + locked.said()));
            QVERIFY(q.exec("ROLLBACK"));
        }
        QSqlDatabase::removeDatabase("locker");
        const CliRun next = run(args, home.path());
        QVERIFY2(next.exit == 0 && next.json["store"]["replayed"] == 1, qPrintable(next.said()));
    }
};

VANTOREL_TEST_MAIN(TestStore, QApplication)
#include "test_store.moc"
