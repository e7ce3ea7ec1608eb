#pragma once

#include "store/runrecord.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QList>
#include <QString>

#include <optional>

namespace vantorel {

// Where the records go: a SQLite file, or a PostgreSQL server given as
// postgresql://user[:password]@host[:port]/database (a socket folder as ?host=/dir).
struct StoreTarget {
    bool postgres = false;
    QString path; // the SQLite file
    QString host, user, password, database;
    int port = -1;
    // For messages: never the password.
    QString shown() const;
    // Which database it is, without the password: two targets with the same
    // identity are one database (the PostgreSQL port given or not).
    QString identity() const;
    // A URL or a file path (a relative one under 'baseDir'); false with 'error' set when it is neither.
    static bool parse(const QString &text, const QString &baseDir, StoreTarget &out, QString &error);
};

// What `history` asks for; empty fields ask nothing.
struct HistoryFilter {
    std::optional<int> controller;
    QString image;    // SHA-256 of the file or its checksum as shown
    QDateTime since;  // UTC
    QString station;
    QString outcome;
    // The records of this board (its unit or serial number), the latest run first.
    QString unit;
    // The latest flash record of each controller on each station, where it
    // does not show the controller holding this image (SHA-256 or checksum).
    QString notImage;
    // The records of every line (port) of this station run.
    QString stationRun;
};

// What `image` and `notImage` take: a SHA-256 (64 hex digits) or a checksum as shown (1 to 8 hex digits).
// Anything else would match nothing, and `notImage` would list every controller.
bool isImageKey(const QString &text);

struct HistoryRow {
    RunRecord run; // its controllers: the one this row is about
    ControllerRecord controller() const { return run.controllers.value(0); }
};

// The results database: schema made and upgraded by the tool, one
// transaction per run. One object per connection; not shared across threads.
class ResultsStore {
public:
    static constexpr int kSchemaVersion = 4;

    explicit ResultsStore(const StoreTarget &target);
    ~ResultsStore();
    ResultsStore(const ResultsStore &) = delete;
    ResultsStore &operator=(const ResultsStore &) = delete;

    const StoreTarget &target() const { return target_; }
    // Connects and brings the schema up to date; false with 'error' set.
    bool open(QString &error);
    bool isOpen() const;
    // Closes the connection; it must be the thread that opened it.
    void close();
    // Writes the run and its controllers, or nothing. A run already there
    // (by its uid, e.g. replayed twice) is left as it is and counts as written.
    bool write(const RunRecord &record, QString &error);
    bool history(const HistoryFilter &filter, QList<HistoryRow> &rows, QString &error);
    // How long what follows may wait for the database, in all: connecting, a
    // SQLite file locked by another program, a server that does not answer.
    // Forever: the drivers' own time-outs (10 s to connect, 30 s for a lock).
    void setDeadline(const QDeadlineTimer &deadline) { deadline_ = deadline; }

private:
    // Sets what is left of the deadline as the wait of the statements to come; false once it has passed.
    bool withinDeadline(QString &error);
    bool exec(const QString &sql, QString &error);
    bool begin(QString &error);
    QString failure(const QString &what, const QString &why) const;

    StoreTarget target_;
    QString connection_;
    QDeadlineTimer deadline_{QDeadlineTimer::Forever};
};

} // namespace vantorel
