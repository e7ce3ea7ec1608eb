#include "store/resultsstore.h"

#include <QDir>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <atomic>

namespace vantorel {

QString StoreTarget::shown() const
{
    if (!postgres)
        return QDir::toNativeSeparators(path);
    QString where = host.isEmpty() ? QStringLiteral("localhost") : host;
    if (port > 0)
        where += QLatin1Char(':') + QString::number(port);
    return QStringLiteral("postgresql://%1@%2/%3").arg(user, where, database);
}

QString StoreTarget::identity() const
{
    if (!postgres)
        return QDir::cleanPath(QDir::fromNativeSeparators(path));
    return QStringLiteral("postgresql://%1@%2:%3/%4")
        .arg(user, host.isEmpty() ? QStringLiteral("localhost") : host)
        .arg(port > 0 ? port : 5432)
        .arg(database);
}

bool StoreTarget::parse(const QString &text, const QString &baseDir, StoreTarget &out, QString &error)
{
    out = StoreTarget();
    const QString t = text.trimmed();
    if (t.startsWith(QLatin1String("postgresql://")) || t.startsWith(QLatin1String("postgres://"))) {
        const QUrl url(t, QUrl::StrictMode);
        out.postgres = true;
        out.user = url.userName();
        out.password = url.password();
        out.host = QUrlQuery(url).queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
        if (out.host.isEmpty())
            out.host = url.host();
        out.port = url.port(-1);
        out.database = url.path().mid(1);
        if (!url.isValid() || out.database.isEmpty() || out.database.contains(QLatin1Char('/'))) {
            // Shown without what follows the scheme: it may hold the password.
            error = QStringLiteral("the results database URL is not of the form "
                                   "postgresql://user[:password]@host[:port]/database");
            return false;
        }
        return true;
    }
    if (t.isEmpty() || t.contains(QLatin1String("://"))) {
        error = QStringLiteral("the results database must be a postgresql://user[:password]@host[:port]/database URL "
                               "or a SQLite file path");
        return false;
    }
    out.path = QDir(baseDir).absoluteFilePath(t);
    return true;
}

namespace {
std::atomic<int> connections{0};

// 3: failures kept by their stable code ("no-answer"), not the window's words.
QString failureCodesStep()
{
    QString cases;
    for (const auto &[code, words] : failureNames())
        cases += QStringLiteral(" WHEN '%1' THEN '%2'").arg(words, code);
    return QStringLiteral("UPDATE controllers SET failure = CASE failure") + cases
        + QStringLiteral(" ELSE failure END");
}

// Each step takes the schema from the version before it to its own.
const QStringList kSchemaSteps[] = {
    {// 1: one row per run, one per controller taking part
     QStringLiteral("CREATE TABLE runs (run_uid TEXT PRIMARY KEY, time_utc TEXT NOT NULL, station TEXT NOT NULL, "
                    "operation TEXT NOT NULL, port TEXT NOT NULL, image_path TEXT NOT NULL, image_sha256 TEXT NOT NULL, "
                    "file_checksum TEXT NOT NULL, settings TEXT NOT NULL, status TEXT NOT NULL, "
                    "program_version TEXT NOT NULL)"),
     QStringLiteral("CREATE TABLE controllers (run_uid TEXT NOT NULL REFERENCES runs(run_uid), controller INTEGER NOT "
                    "NULL, outcome TEXT NOT NULL, version TEXT NOT NULL, checksum TEXT NOT NULL, speed INTEGER, "
                    "failure TEXT NOT NULL, erased INTEGER NOT NULL, duration_ms BIGINT, "
                    "PRIMARY KEY (run_uid, controller))"),
     QStringLiteral("CREATE INDEX runs_by_time ON runs (time_utc)"),
     QStringLiteral("CREATE INDEX controllers_by_number ON controllers (controller)")},
    {// 2: the board's unit or serial number, to find a board by it
     QStringLiteral("ALTER TABLE controllers ADD COLUMN unit TEXT NOT NULL DEFAULT ''"),
     QStringLiteral("CREATE INDEX controllers_by_unit ON controllers (unit)")},
    {failureCodesStep()},
    {// 4: the station run a run was one line of, to show the station run whole; NULL: a run of its own
     QStringLiteral("ALTER TABLE runs ADD COLUMN station_run TEXT"),
     QStringLiteral("CREATE INDEX runs_by_station_run ON runs (station_run)")},
};
static_assert(std::size(kSchemaSteps) == ResultsStore::kSchemaVersion);

QVariant orNull(std::optional<qint64> v) { return v ? QVariant(*v) : QVariant(); }
QVariant orNull(const QString &s) { return s.isEmpty() ? QVariant() : QVariant(s); }
// An empty text is a text, never NULL.
QVariant bound(const QString &s) { return s.isNull() ? QVariant(QLatin1String("")) : QVariant(s); }
QString text(const QVariant &v) { return v.toString(); }
} // namespace

ResultsStore::ResultsStore(const StoreTarget &target)
    : target_(target), connection_(QStringLiteral("vantorel-results-%1").arg(connections++))
{
}

ResultsStore::~ResultsStore() { close(); }

void ResultsStore::close()
{
    if (QSqlDatabase::contains(connection_)) {
        QSqlDatabase::database(connection_, false).close();
        QSqlDatabase::removeDatabase(connection_);
    }
}

QString ResultsStore::failure(const QString &what, const QString &why) const
{
    QString reason = why.trimmed();
    if (!target_.password.isEmpty())
        reason.replace(target_.password, QStringLiteral("***"));
    return QStringLiteral("the results database %1 %2 (%3)").arg(target_.shown(), what, reason);
}

bool ResultsStore::isOpen() const
{
    return QSqlDatabase::contains(connection_) && QSqlDatabase::database(connection_, false).isOpen();
}

bool ResultsStore::exec(const QString &sql, QString &error)
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (q.exec(sql))
        return true;
    error = failure(QStringLiteral("refused a statement"), q.lastError().text());
    return false;
}

bool ResultsStore::withinDeadline(QString &error)
{
    if (deadline_.isForever())
        return true;
    const qint64 left = deadline_.remainingTime();
    if (left <= 0) {
        error = failure(QStringLiteral("did not answer in time"),
                        QStringLiteral("the time a run's records may wait for it has passed"));
        return false;
    }
    // A lock held by another program (SQLite) or a statement kept waiting on the server ends there.
    return exec(target_.postgres ? QStringLiteral("SET statement_timeout = %1").arg(left)
                                 : QStringLiteral("PRAGMA busy_timeout = %1").arg(left),
                error);
}

bool ResultsStore::begin(QString &error)
{
    if (!withinDeadline(error))
        return false;
    // SQLite: take the write lock at once, so two stations wait in turn instead of one failing.
    return exec(target_.postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"), error);
}

bool ResultsStore::open(QString &error)
{
    const QString driver = target_.postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        error = failure(QStringLiteral("cannot be used"),
                        QStringLiteral("Qt's %1 driver is missing; install %2")
                            .arg(driver, target_.postgres ? QStringLiteral("libqt6sql6-psql") : QStringLiteral("libqt6sql6-sqlite")));
        return false;
    }
    close();
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, connection_);
    if (target_.postgres) {
        db.setHostName(target_.host);
        db.setPort(target_.port);
        db.setUserName(target_.user);
        db.setPassword(target_.password);
        db.setDatabaseName(target_.database);
        // Whole seconds, at least 2 (libpq's least): never more than what is left.
        const qint64 left = deadline_.isForever() ? 10000 : deadline_.remainingTime();
        if (left < 2000) {
            error = failure(QStringLiteral("was not tried"), QStringLiteral("the time a run's records may wait for it "
                                                                            "had passed"));
            return false;
        }
        db.setConnectOptions(QStringLiteral("connect_timeout=%1").arg(qMin<qint64>(10, left / 1000)));
    } else {
        db.setDatabaseName(target_.path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1")
                                 .arg(deadline_.isForever() ? 30000 : qMax<qint64>(0, deadline_.remainingTime())));
    }
    if (!db.open()) {
        error = failure(QStringLiteral("cannot be reached"), db.lastError().text());
        return false;
    }
    // Made or upgraded by one station at a time; the others find it done.
    if (!begin(error))
        return false;
    QSqlQuery q(db);
    auto rollBack = [&](const QString &problem) {
        error = problem; // the first problem is the one told
        q.finish();
        QString ignored;
        exec(QStringLiteral("ROLLBACK"), ignored);
        return false;
    };
    if (target_.postgres && !q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7716521)")))
        return rollBack(failure(QStringLiteral("cannot be locked"), q.lastError().text()));
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"))
        || !q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !q.next())
        return rollBack(failure(QStringLiteral("cannot be read"), q.lastError().text()));
    const int version = q.value(0).isNull() ? 0 : q.value(0).toInt();
    q.finish();
    if (version > kSchemaVersion)
        return rollBack(failure(QStringLiteral("cannot be used"),
                                QStringLiteral("a newer Vantorel made it, schema version %1; this program knows up to "
                                               "%2: update it").arg(version).arg(kSchemaVersion)));
    for (int v = version; v < kSchemaVersion; ++v) {
        for (const QString &sql : kSchemaSteps[v]) {
            if (!q.exec(sql))
                return rollBack(failure(QStringLiteral("could not be upgraded"), q.lastError().text()));
        }
    }
    if (version < kSchemaVersion
        && (!q.exec(QStringLiteral("DELETE FROM schema_version"))
            || !q.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(kSchemaVersion))))
        return rollBack(failure(QStringLiteral("could not be upgraded"), q.lastError().text()));
    q.finish();
    if (!withinDeadline(error))
        return rollBack(error);
    return exec(QStringLiteral("COMMIT"), error);
}

bool ResultsStore::write(const RunRecord &r, QString &error)
{
    if (!isOpen() && !open(error))
        return false;
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!begin(error))
        return false;
    QSqlQuery q(db);
    auto rollBack = [&] {
        error = failure(QStringLiteral("could not take the run"), q.lastError().text());
        q.finish();
        QString ignored;
        exec(QStringLiteral("ROLLBACK"), ignored);
        return false;
    };
    q.prepare(QStringLiteral("INSERT INTO runs (run_uid, time_utc, station, operation, port, image_path, image_sha256, "
                             "file_checksum, settings, status, program_version, station_run) VALUES (?,?,?,?,?,?,?,?,?,?,?,?) "
                             "ON CONFLICT DO NOTHING"));
    for (const QVariant &v : {bound(r.uid), bound(r.timeUtc.toString(Qt::ISODateWithMs)), bound(r.station),
                              bound(r.operation), bound(r.port), bound(r.imagePath), bound(r.imageSha256),
                              bound(r.fileChecksum),
                              bound(QString::fromUtf8(QJsonDocument(r.settings).toJson(QJsonDocument::Compact))),
                              bound(r.status), bound(r.programVersion), orNull(r.stationRun)})
        q.addBindValue(v);
    if (!q.exec())
        return rollBack();
    if (q.numRowsAffected() == 1) { // else written before: a replay that had reached the store already
        q.prepare(QStringLiteral("INSERT INTO controllers (run_uid, controller, outcome, version, checksum, speed, "
                                 "failure, erased, duration_ms, unit) VALUES (?,?,?,?,?,?,?,?,?,?)"));
        for (const ControllerRecord &c : r.controllers) {
            for (const QVariant &v : {bound(r.uid), QVariant(c.number), bound(c.outcome), bound(c.version),
                                      bound(c.checksum), c.speed ? QVariant(*c.speed) : QVariant(),
                                      bound(c.failure), QVariant(c.erased ? 1 : 0), orNull(c.durationMs),
                                      bound(c.unit)})
                q.addBindValue(v);
            if (!q.exec())
                return rollBack();
        }
    }
    q.finish();
    if (withinDeadline(error) && exec(QStringLiteral("COMMIT"), error))
        return true;
    QString ignored;
    exec(QStringLiteral("ROLLBACK"), ignored);
    return false;
}

bool isImageKey(const QString &text)
{
    static const QRegularExpression key(QStringLiteral("^([0-9A-Fa-f]{1,8}|[0-9A-Fa-f]{64})$"));
    return key.match(text).hasMatch();
}

bool ResultsStore::history(const HistoryFilter &f, QList<HistoryRow> &rows, QString &error)
{
    rows.clear();
    if (!isOpen() && !open(error))
        return false;
    // What a controller was found holding: a download's or a Flash Info's answer.
    const QString tells = QStringLiteral(" IN ('download-serial', 'download-parallel', 'flash-info')");
    const QString learnt = QStringLiteral(" NOT IN ('not reached', 'cancelled')");
    QString sql = QStringLiteral(
        "SELECT r.run_uid, r.time_utc, r.station, r.operation, r.port, r.image_path, r.image_sha256, r.file_checksum, "
        "r.settings, r.status, r.program_version, c.controller, c.outcome, c.version, c.checksum, c.speed, c.failure, "
        "c.erased, c.duration_ms, c.unit, r.station_run FROM controllers c JOIN runs r ON r.run_uid = c.run_uid WHERE 1 = 1");
    QVariantList values;
    auto where = [&](const QString &condition, const QVariantList &bound) {
        sql += QStringLiteral(" AND ") + condition;
        values += bound;
    };
    if (f.controller)
        where(QStringLiteral("c.controller = ?"), {*f.controller});
    if (!f.image.isEmpty())
        where(QStringLiteral("(lower(r.image_sha256) = lower(?) OR upper(r.file_checksum) = upper(?))"), {f.image, f.image});
    if (f.since.isValid())
        where(QStringLiteral("r.time_utc >= ?"), {f.since.toUTC().toString(Qt::ISODateWithMs)});
    if (!f.station.isEmpty())
        where(QStringLiteral("r.station = ?"), {f.station});
    if (!f.outcome.isEmpty())
        where(QStringLiteral("c.outcome = ?"), {f.outcome});
    if (!f.unit.isEmpty())
        where(QStringLiteral("c.unit = ?"), {f.unit});
    if (!f.stationRun.isEmpty())
        where(QStringLiteral("r.station_run = ?"), {f.stationRun});
    if (!f.notImage.isEmpty()) {
        where(QStringLiteral("r.operation") + tells + QStringLiteral(" AND c.outcome") + learnt
                  + QStringLiteral(" AND r.time_utc = (SELECT MAX(r2.time_utc) FROM controllers c2 JOIN runs r2 ON "
                                   "r2.run_uid = c2.run_uid WHERE c2.controller = c.controller AND r2.station = r.station "
                                   "AND r2.operation") + tells + QStringLiteral(" AND c2.outcome") + learnt
                  + QStringLiteral(") AND NOT (c.outcome IN ('ok', 'mismatch') AND (upper(c.checksum) = upper(?) OR "
                                   "upper(c.checksum) IN (SELECT upper(file_checksum) FROM runs WHERE lower(image_sha256) "
                                   "= lower(?) AND file_checksum <> '')))"),
              {f.notImage, f.notImage});
    }
    // A board looked for by its unit: what it holds now comes first.
    sql += f.unit.isEmpty() ? QStringLiteral(" ORDER BY r.time_utc, r.station, c.controller")
                            : QStringLiteral(" ORDER BY r.time_utc DESC, r.station, c.controller");
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true);
    q.prepare(sql);
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        error = failure(QStringLiteral("could not be read"), q.lastError().text());
        return false;
    }
    while (q.next()) {
        HistoryRow row;
        RunRecord &r = row.run;
        r.uid = text(q.value(0));
        r.timeUtc = QDateTime::fromString(text(q.value(1)), Qt::ISODateWithMs).toUTC();
        r.station = text(q.value(2));
        r.operation = text(q.value(3));
        r.port = text(q.value(4));
        r.imagePath = text(q.value(5));
        r.imageSha256 = text(q.value(6));
        r.fileChecksum = text(q.value(7));
        r.settings = settingsJson(QJsonDocument::fromJson(text(q.value(8)).toUtf8()).object());
        r.status = text(q.value(9));
        r.programVersion = text(q.value(10));
        ControllerRecord c;
        c.number = q.value(11).toInt();
        c.outcome = text(q.value(12));
        c.version = text(q.value(13));
        c.checksum = text(q.value(14));
        if (!q.value(15).isNull())
            c.speed = q.value(15).toInt();
        c.failure = text(q.value(16));
        c.erased = q.value(17).toInt() != 0;
        if (!q.value(18).isNull())
            c.durationMs = q.value(18).toLongLong();
        c.unit = text(q.value(19));
        r.stationRun = text(q.value(20)); // NULL: empty
        r.controllers << c;
        rows << row;
    }
    return true;
}

} // namespace vantorel
