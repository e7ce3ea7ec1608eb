#pragma once

#include "store/runrecord.h"

#include <QDateTime>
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
    // The latest flash record of each controller on each station, where it
    // does not show the controller holding this image (SHA-256 or checksum).
    QString notImage;
};

struct HistoryRow {
    RunRecord run; // its controllers: the one this row is about
    ControllerRecord controller() const { return run.controllers.value(0); }
};

// The results database: schema made and upgraded by the tool, one
// transaction per run. One object per connection; not shared across threads.
class ResultsStore {
public:
    static constexpr int kSchemaVersion = 1;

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

private:
    bool exec(const QString &sql, QString &error);
    bool begin(QString &error);
    QString failure(const QString &what, const QString &why) const;

    StoreTarget target_;
    QString connection_;
};

} // namespace vantorel
