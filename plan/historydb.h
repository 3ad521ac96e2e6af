#pragma once

// The history database: a SQLite file (WAL, one transaction per write) or a
// PostgreSQL server given as postgresql://user[:password]@host[:port]/dbname
// (?host=/run/postgresql for a Unix socket). Both hold the same tables: runs,
// run_references (the reference instruments a run measured with), slots (one
// row per unit tested, indexed by serial), checks (with the decision on a
// reference's value: U, k, the test uncertainty ratio, the rule and its word),
// and calibrations (one row per calibration of a unit, indexed by serial).

#include <QDateTime>
#include <QString>
#include <QVariantList>
#include <QVector>
#include <optional>

class QSqlQuery;

struct Statement {
    QString sql;          // with ? placeholders
    QVariantList values;
};

class HistoryDatabase
{
public:
    // Opens the database and makes its tables; raises SystemError naming the
    // database and the cause. Use it on one thread only.
    explicit HistoryDatabase(const QString &database);
    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase &) = delete;
    HistoryDatabase &operator=(const HistoryDatabase &) = delete;

    // The database as the user names it (a PostgreSQL password left out).
    QString name() const { return m_name; }

    // Runs the statements in one transaction; raises SystemError naming the
    // database and the cause, after which nothing of them is kept.
    void commit(const QVector<Statement> &statements);
    // Runs one query; returns its rows.
    QVector<QVariantList> select(const Statement &query);

private:
    void addMissingColumns();
    void execute(const Statement &statement);
    QSqlQuery run(const Statement &statement, bool forwardOnly);
    [[noreturn]] void fail(const QString &cause) const;

    QString m_name;
    QString m_connection;
};

// A time as the database keeps it: UTC ISO 8601 with milliseconds, which sorts
// as text in both engines.
QVariant DatabaseTime(const QDateTime &time);
// A number that may be absent (SQL NULL).
QVariant DatabaseNumber(std::optional<double> value);

// One calibration of a unit as the history keeps it.
struct CalibrationHistoryRow {
    QString id;
    QString serial;
    QDateTime start;
    QString status;       // PASS, CONDITIONAL, FAIL, ERROR, ABORTED
    QString model;
    int address = 0;
    QString quantity;     // voltage
    QString station;
    QString operatorName;
    std::optional<int> codeFound, codeWritten;
    // The mean error of each sweep; none for a sweep not measured.
    std::optional<double> asFoundError, asLeftError;
};

// Keeps a calibration with its whole record (the certificate's JSON) in one
// transaction; raises SystemError as commit() does.
void RecordCalibration(HistoryDatabase &db, const CalibrationHistoryRow &row, const QByteArray &record);
// The calibrations of serial, newest first.
QVector<CalibrationHistoryRow> ListCalibrations(HistoryDatabase &db, const QString &serial);
