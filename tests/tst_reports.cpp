// The recorders of a plan run: the JUnit, HTML and CSV files a run leaves and
// the history it keeps in SQLite or PostgreSQL, fed the stream of results a
// three-slot run emits.

#include "link/systemerror.h"
#include "plan/historydb.h"
#include "plan/recorders.h"
#include "plan/uncertainty.h"
#include "support_planstream.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <array>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

Q_DECLARE_METATYPE(Acceptance)

namespace {

QString reportFile(const RunRecorders &recorders, const QString &suffix)
{
    for (const QString &file : recorders.files()) {
        if (file.endsWith(suffix))
            return file;
    }
    return QString();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

struct JUnitCounts {
    int suites = 0;
    int cases = 0;
    int failures = 0;
    int errors = 0;
    int declaredTests = 0;    // the sum of the suites' tests attributes
    int declaredFailures = 0; // the sum of the suites' failures attributes
    int declaredSkipped = 0;  // the sum of the suites' skipped attributes
    QMap<QString, int> root;  // the testsuites element's counts
    int skipped = 0;
    QStringList failureMessages;
    QStringList skippedMessages;
    QMap<QString, QMap<QString, QString>> caseProperties; // by case name
    QMap<QString, QString> properties; // of the first suite
    QString error;
};

JUnitCounts parseJUnit(const QByteArray &data)
{
    JUnitCounts counts;
    QXmlStreamReader xml(data);
    QString caseName; // of the case being read
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement && xml.name() == u"testcase")
            caseName.clear();
        if (token != QXmlStreamReader::StartElement)
            continue;
        const auto name = xml.name();
        if (name == u"testsuites") {
            for (const char *count : {"tests", "failures", "errors", "skipped"})
                counts.root.insert(QLatin1String(count), xml.attributes().value(QLatin1String(count)).toInt());
        } else if (name == u"testsuite") {
            ++counts.suites;
            counts.declaredTests += xml.attributes().value(QLatin1String("tests")).toInt();
            counts.declaredFailures += xml.attributes().value(QLatin1String("failures")).toInt();
            counts.declaredSkipped += xml.attributes().value(QLatin1String("skipped")).toInt();
        } else if (name == u"testcase") {
            ++counts.cases;
            caseName = xml.attributes().value(QLatin1String("name")).toString();
        } else if (name == u"skipped") {
            ++counts.skipped;
            counts.skippedMessages << xml.attributes().value(QLatin1String("message")).toString();
        } else if (name == u"failure") {
            ++counts.failures;
            counts.failureMessages << xml.attributes().value(QLatin1String("message")).toString();
        } else if (name == u"error") {
            ++counts.errors;
        } else if (name == u"property" && !caseName.isEmpty()) {
            counts.caseProperties[caseName].insert(xml.attributes().value(QLatin1String("name")).toString(),
                                                   xml.attributes().value(QLatin1String("value")).toString());
        } else if (name == u"property" && counts.suites == 1) {
            counts.properties.insert(xml.attributes().value(QLatin1String("name")).toString(),
                                     xml.attributes().value(QLatin1String("value")).toString());
        }
    }
    if (xml.hasError())
        counts.error = xml.errorString();
    return counts;
}

// Hands every event on to a listener, and calls back once the given number
// of checks were judged.
class Relay : public PlanListener
{
public:
    Relay(PlanListener &to, int afterChecks, std::function<void()> then)
        : m_to(to)
        , m_after(afterChecks)
        , m_then(std::move(then))
    {
    }
    void runStarted(const RunInfo &info) override { m_to.runStarted(info); }
    void stepStarted(const StepEvent &event) override { m_to.stepStarted(event); }
    void stepEnded(const StepEvent &event) override { m_to.stepEnded(event); }
    void reading(const ReadingEvent &event) override { m_to.reading(event); }
    void checkJudged(const CheckResult &result) override
    {
        m_to.checkJudged(result);
        if (++m_checks == m_after)
            m_then();
    }
    void slotFinished(const SlotVerdict &verdict) override { m_to.slotFinished(verdict); }
    void runFinished(const RunEnd &end) override { m_to.runFinished(end); }

private:
    PlanListener &m_to;
    int m_after;
    int m_checks = 0;
    std::function<void()> m_then;
};

// The rows of an HTML report's check tables (class and cells), and how many
// plots and "no readings" notes it holds.
struct HtmlChecks {
    QVector<QPair<QString, QStringList>> rows;
    int plots = 0;
    int noReadings = 0;
    QString error;
};

HtmlChecks readHtmlChecks(const QString &path)
{
    HtmlChecks page;
    QXmlStreamReader xml(readAll(path));
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == u"svg")
            ++page.plots;
        if (xml.name() == u"p" && xml.attributes().value(QLatin1String("class")) == u"noreadings")
            page.noReadings += xml.readElementText() == QLatin1String("no readings") ? 1 : 0;
        if (xml.name() == u"tr" && xml.attributes().hasAttribute(QLatin1String("class"))) {
            const QString cls = xml.attributes().value(QLatin1String("class")).toString();
            QStringList cells;
            while (xml.readNextStartElement())
                cells << xml.readElementText(QXmlStreamReader::IncludeChildElements);
            page.rows.append({cls, cells});
        }
    }
    page.error = xml.errorString();
    return page;
}

// A run told by hand: three slots under a plan of three checks; A judges all
// three, B one before its supply goes silent (ERROR), C two before the run is
// aborted (it never ends).
void feedUnfinishedRun(PlanListener &listener)
{
    StreamShape shape;
    RunInfo info = streamRunInfo(shape);
    for (int check = 0; check < 3; ++check) {
        PlannedCheck planned;
        planned.path = streamStepPath(check);
        planned.stepLabel = QStringLiteral("measure");
        planned.name = streamCheckName(check);
        planned.quantity = QStringLiteral("voltage");
        planned.statistic = QStringLiteral("mean");
        planned.unit = QStringLiteral("V");
        planned.low = std::array<double, 3>{4.9, 5.9, 6.9}[check];
        planned.high = std::array<double, 3>{5.1, 6.1, 7.1}[check];
        info.plannedChecks << planned;
    }
    listener.runStarted(info);
    const int reached[] = {3, 1, 2};
    for (int slot = 0; slot < 3; ++slot) {
        for (int check = 0; check < reached[slot]; ++check) {
            const PlannedCheck &planned = info.plannedChecks.at(check);
            CheckResult result;
            result.slot = slot;
            result.path = planned.path;
            result.name = planned.name;
            result.quantity = planned.quantity;
            result.statistic = planned.statistic;
            result.unit = planned.unit;
            result.value = 5.0 + check + 0.01 * slot;
            result.low = planned.low;
            result.high = planned.high;
            result.passed = true;
            result.time = info.start.addMSecs(100 * (check + 1));
            listener.checkJudged(result);
        }
    }
    SlotVerdict a;
    a.slot = 0;
    a.verdict = Verdict::Pass;
    a.checks = 3;
    a.end = info.start.addMSecs(500);
    listener.slotFinished(a);
    SlotVerdict b;
    b.slot = 1;
    b.verdict = Verdict::Error;
    b.cause = QStringLiteral("address 5: no valid reply after 2 tries");
    b.checks = 1;
    b.end = info.start.addMSecs(600);
    listener.slotFinished(b);
    RunEnd end;
    end.overall = Verdict::Aborted;
    end.end = info.start.addMSecs(700);
    listener.runFinished(end);
}

int countRows(const QString &database, const QString &sql)
{
    HistoryDatabase db(database);
    return db.select({sql, {}}).value(0).value(0).toInt();
}

// Runs a program as the unprivileged user nobody when this test runs as root
// (PostgreSQL refuses root), as itself otherwise; returns its exit code.
int runUnprivileged(const QString &program, const QStringList &arguments, QString *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (::geteuid() == 0)
        process.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                                            QStringLiteral("--clear-groups"), program}
                                                     + arguments);
    else
        process.start(program, arguments);
    if (!process.waitForFinished(120000))
        return -1;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The history as a version before reference instruments made it: runs,
// slots and checks without references or decision data, and one run of
// OLD-1 whose check passed.
bool makeOldHistory(QSqlDatabase db, bool postgres)
{
    const QStringList statements{
        QStringLiteral("CREATE TABLE runs (run_id TEXT PRIMARY KEY, plan_name TEXT NOT NULL, plan_version TEXT, plan_file TEXT,"
                       " station TEXT, operator TEXT, tool_version TEXT, port TEXT, start_time TEXT NOT NULL, end_time TEXT,"
                       " verdict TEXT)"),
        QStringLiteral("CREATE TABLE slots (run_id TEXT NOT NULL REFERENCES runs (run_id), slot_index INTEGER NOT NULL,"
                       " slot_name TEXT, address INTEGER, model TEXT, serial TEXT NOT NULL, verdict TEXT, cause TEXT, checks"
                       " INTEGER NOT NULL DEFAULT 0, failed INTEGER NOT NULL DEFAULT 0, end_time TEXT, PRIMARY KEY (run_id, slot_index))"),
        QStringLiteral("CREATE TABLE checks (id %1, run_id TEXT NOT NULL, slot_index INTEGER NOT NULL, path TEXT, name TEXT"
                       " NOT NULL, quantity TEXT, statistic TEXT, unit TEXT, value DOUBLE PRECISION, low DOUBLE PRECISION,"
                       " high DOUBLE PRECISION, passed INTEGER NOT NULL, judged_at TEXT)")
            .arg(postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY")),
        QStringLiteral("INSERT INTO runs VALUES ('old-run', 'accuracy', '1', 'a.toml', 'eol-1', 'li', '0.9', 'COM2',"
                       " '2025-01-02T03:04:05.000Z', '2025-01-02T03:05:00.000Z', 'PASS')"),
        QStringLiteral("INSERT INTO slots VALUES ('old-run', 0, 'A', 1, 'QELT30-05', 'OLD-1', 'PASS', '', 1, 0, NULL)"),
        QStringLiteral("INSERT INTO checks (run_id, slot_index, path, name, value, passed, judged_at)"
                       " VALUES ('old-run', 0, '2', 'v_mean', 5.001, 1, '2025-01-02T03:04:30.000Z')"),
    };
    for (const QString &sql : statements) {
        if (QSqlQuery query(db); !query.exec(sql)) {
            qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
            return false;
        }
    }
    return true;
}

// One slot whose one check on the meter's readings was decided with the
// guard band (U 0.0059 V, ratio 7.1), in a run allowed expired references.
void feedReferenceRun(PlanListener &listener, double value, Acceptance acceptance)
{
    RunInfo info;
    info.runId = QStringLiteral("run-conditional");
    info.planName = QStringLiteral("terminals");
    info.planVersion = QStringLiteral("1");
    info.start = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    info.slotList = {SlotInfo{0, QStringLiteral("A"), 5, QStringLiteral("QELT60-05"), QStringLiteral("SN-C")}};
    info.stationFile = QStringLiteral("/etc/psutool/station.toml");
    info.references = {ReferenceUsed{QStringLiteral("dmm"), QStringLiteral("dmm"), QStringLiteral("ACME,DMM,1,1.0"),
                                     QDate(2027, 6, 30), false, QStringLiteral("tcp://10.0.0.7:5025"), true}};
    listener.runStarted(info);
    CheckResult check;
    check.path = QStringLiteral("4");
    check.name = QStringLiteral("terminals");
    check.quantity = QStringLiteral("voltage");
    check.statistic = QStringLiteral("mean");
    check.unit = QStringLiteral("V");
    check.decimals = 4;
    check.value = value;
    check.low = 11.958;
    check.high = 12.042;
    check.reference = QStringLiteral("dmm");
    check.expanded = 0.0059;
    check.coverage = 2;
    check.decision = QStringLiteral("guarded");
    check.ratio = 7.1;
    check.guarded = true;
    check.passed = acceptance == Acceptance::Pass;
    check.conditional = acceptance == Acceptance::Conditional;
    check.time = info.start.addSecs(1);
    listener.checkJudged(check);
    const Verdict verdict = check.passed ? Verdict::Pass : check.conditional ? Verdict::Conditional : Verdict::Fail;
    listener.slotFinished(SlotVerdict{0, verdict, QString(), 1, check.passed || check.conditional ? 0 : 1, info.start.addSecs(2)});
    listener.runFinished(RunEnd{info.start.addSecs(2), verdict});
}

// After feedReferenceRun's conditional run on an old history: the old run as
// it was, the new one with its reference and its check's decision data.
void verifyOldHistoryGained(const QString &database)
{
    const QVector<HistoryRow> old = ListHistory(database, QStringLiteral("OLD-1"));
    QVERIFY(old.size() == 1 && old.first().verdict == Verdict::Pass && old.first().checks == 1);
    QCOMPARE(countRows(database, QStringLiteral("SELECT COUNT(*) FROM checks WHERE run_id = 'old-run' AND value = 5.001"
                                                " AND acceptance IS NULL AND tur IS NULL")), 1);
    QCOMPARE(countRows(database, QStringLiteral("SELECT COUNT(*) FROM checks WHERE run_id = 'run-conditional'"
                                                " AND acceptance = 'CONDITIONAL' AND tur = 7.1")), 1);
    QCOMPARE(ListHistory(database, QStringLiteral("SN-C")).value(0).references.value(0).identity, QStringLiteral("ACME,DMM,1,1.0"));
}

} // namespace

class TestReports : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void junitCounts_data();
    void junitCounts();
    void htmlHoldsEveryCheck();
    void csvHoldsEveryReading();
    void runsNeverOverwriteEachOther();
    void historyNewestFirst();
    void unreadableHistoryNamed_data();
    void unreadableHistoryNamed();
    void killedRunKeepsEveryJudgedCheck_data();
    void killedRunKeepsEveryJudgedCheck();
    void lockedDatabaseLosesNoVerdict_data();
    void lockedDatabaseLosesNoVerdict();
    void fullDiskLosesNoVerdict_data();
    void fullDiskLosesNoVerdict();
    void historyInPostgres();
    void unreachedChecksListed();
    void limitsAsJudged_data();
    void limitsAsJudged();
    void noReadingsSaidSo_data();
    void noReadingsSaidSo();
    void conditionalNeverACleanPass_data();
    void conditionalNeverACleanPass();
    void oldHistoryGainsColumns();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    RecorderOptions options(bool history = false) const
    {
        RecorderOptions o;
        o.reportDir = m_dir->filePath(QStringLiteral("reports"));
        o.database = m_dir->filePath(QStringLiteral("history.sqlite"));
        o.history = history;
        return o;
    }
};

void TestReports::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestReports::junitCounts_data()
{
    QTest::addColumn<int>("slotCount");
    QTest::addColumn<int>("checks");
    QTest::addColumn<QList<int>>("failing");
    QTest::addColumn<int>("erroredSlot");
    QTest::addColumn<QString>("serialPrefix");
    QTest::addColumn<QString>("firstSerial"); // as the report shows it
    QTest::addColumn<int>("causedFailSlot");

    const QString plain = QStringLiteral("A");
    QTest::newRow("one slot, all pass") << 1 << 6 << QList<int>{} << -1 << plain << QStringLiteral("A1") << -1;
    QTest::newRow("three slots, two checks fail") << 3 << 7 << QList<int>{2, 5} << -1 << plain << QStringLiteral("A1") << -1;
    QTest::newRow("a slot whose supply went silent") << 3 << 4 << QList<int>{} << 1 << plain << QStringLiteral("A1") << -1;
    QTest::newRow("no checks at all") << 2 << 0 << QList<int>{} << -1 << plain << QStringLiteral("A1") << -1;
    QTest::newRow("a slot failed on a step's cause")
        << 3 << 2 << QList<int>{} << -1 << plain << QStringLiteral("A1") << 2;
    // A GS1 barcode's group separator, which XML cannot hold.
    QTest::newRow("a serial with a control character")
        << 2 << 3 << QList<int>{1} << -1 << QStringLiteral("01\x1d") << QStringLiteral("01\uFFFD1") << -1;
}

void TestReports::junitCounts()
{
    QFETCH(int, slotCount);
    QFETCH(int, checks);
    QFETCH(QList<int>, failing);
    QFETCH(int, erroredSlot);
    QFETCH(QString, serialPrefix);
    QFETCH(QString, firstSerial);
    QFETCH(int, causedFailSlot);

    StreamShape shape;
    shape.serialPrefix = serialPrefix;
    shape.slotCount = slotCount;
    shape.checksPerSlot = checks;
    shape.failingChecks = QSet<int>(failing.begin(), failing.end());
    shape.erroredSlot = erroredSlot;
    shape.causedFailSlot = causedFailSlot;
    RunRecorders recorders(options());
    feedStream(recorders, shape);
    QCOMPARE(recorders.problems(), QStringList());

    const JUnitCounts counts = parseJUnit(readAll(reportFile(recorders, QStringLiteral(".xml"))));
    QCOMPARE(counts.error, QString());
    const int extraCases = (erroredSlot >= 0 ? 1 : 0) + (causedFailSlot >= 0 ? 1 : 0);
    QCOMPARE(counts.suites, slotCount);
    QCOMPARE(counts.cases, slotCount * checks + extraCases);
    QCOMPARE(counts.declaredTests, counts.cases);
    QCOMPARE(counts.failures, slotCount * int(failing.size()) + (causedFailSlot >= 0 ? 1 : 0));
    QCOMPARE(counts.declaredFailures, counts.failures);
    QCOMPARE(counts.errors, erroredSlot >= 0 ? 1 : 0);
    // The root element totals the suites: a reader may look at it alone.
    const QMap<QString, int> root{{"tests", counts.cases}, {"failures", counts.failures},
                                  {"errors", counts.errors}, {"skipped", counts.skipped}};
    QCOMPARE(counts.root, root);
    // A failure's message carries the value and both limits; a slot failed
    // on a step's cause carries that cause.
    QStringList checkFailures = counts.failureMessages;
    const QString cause = QStringLiteral("'ovp off': output was off before the limit was written");
    QCOMPARE(checkFailures.removeAll(cause), causedFailSlot >= 0 ? 1 : 0);
    for (const QString &message : checkFailures)
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^v_mean_\d+: \d+\.\d{3} V outside \[\d+(\.\d+)?, \d+(\.\d+)?\] V$)"))
                     .match(message)
                     .hasMatch(),
                 qPrintable(message));
    QCOMPARE(counts.properties.value(QStringLiteral("serial")), firstSerial);
    QCOMPARE(counts.properties.value(QStringLiteral("plan")), QStringLiteral("accuracy"));
    QCOMPARE(counts.properties.value(QStringLiteral("station")), QStringLiteral("eol-3"));
}

void TestReports::htmlHoldsEveryCheck()
{
    StreamShape shape;
    shape.checksPerSlot = 9;
    shape.failingChecks = {4};
    RunRecorders recorders(options());
    feedStream(recorders, shape);
    const QString path = reportFile(recorders, QStringLiteral(".html"));
    QVERIFY(!path.isEmpty());

    // Every check's row: its name, and its value, limits and margin as numbers.
    QXmlStreamReader xml(readAll(path));
    QMap<QString, int> rows; // check name -> rows naming it
    int failedRows = 0, plots = 0, polylines = 0;
    bool external = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == u"svg")
            ++plots;
        if (xml.name() == u"polyline")
            ++polylines;
        // Self-contained: nothing loaded from elsewhere.
        if (xml.attributes().hasAttribute(QLatin1String("src")) || xml.name() == u"link")
            external = true;
        if (xml.name() == u"tr" && xml.attributes().value(QLatin1String("class")).startsWith(u"failed"))
            ++failedRows;
        if (xml.name() == u"tr" && xml.attributes().hasAttribute(QLatin1String("class"))) {
            QStringList cells;
            while (xml.readNextStartElement()) {
                cells << xml.readElementText(QXmlStreamReader::IncludeChildElements);
            }
            QCOMPARE(cells.size(), 9);
            bool numbers = true;
            for (int i = 3; i <= 5; ++i)
                cells.at(i).toDouble(&numbers);
            QVERIFY2(numbers, qPrintable(cells.join(QLatin1Char('|'))));
            rows[cells.at(1)] += 1;
        }
    }
    QCOMPARE(xml.errorString(), QString());
    QVERIFY(!external);
    QCOMPARE(plots, shape.slotCount);
    QCOMPARE(polylines, 2 * shape.slotCount);
    QCOMPARE(failedRows, shape.slotCount);
    QCOMPARE(rows.size(), shape.checksPerSlot);
    for (int check = 0; check < shape.checksPerSlot; ++check)
        QCOMPARE(rows.value(streamCheckName(check)), shape.slotCount);
    const QString page = QString::fromUtf8(readAll(path));
    QCOMPARE(page.count(QStringLiteral("<summary>Steps (%1)</summary>").arg(shape.checksPerSlot)), shape.slotCount);
    for (const QString &text : {QStringLiteral("accuracy"), QStringLiteral("1.2"), QStringLiteral("li.wei"),
                                QStringLiteral("eol-3"), QStringLiteral("A1"), QStringLiteral("A3")})
        QVERIFY2(page.contains(text), qPrintable(text));
}

void TestReports::csvHoldsEveryReading()
{
    StreamShape shape;
    shape.checksPerSlot = 5;
    shape.readingsPerCheck = 7;
    RunRecorders recorders(options());
    feedStream(recorders, shape);
    const QStringList lines = QString::fromUtf8(readAll(reportFile(recorders, QStringLiteral(".csv"))))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Each slot's readings of a check, then the check's own row.
    const int block = shape.readingsPerCheck + 1;
    QCOMPARE(lines.size(), 1 + shape.slotCount * shape.checksPerSlot * block);
    QCOMPARE(lines.first(), QStringLiteral("slot,serial,step,") + ReadingHeader(ReadingFormat::Csv)
                                + QStringLiteral(",check,value,low,high,unit,verdict"));
    const int columns = lines.first().count(QLatin1Char(',')) + 1;
    for (const QString &line : lines)
        QCOMPARE(line.count(QLatin1Char(',')) + 1, columns);
    // Slot C's third reading of the second check: its slot, serial, step and address.
    const QStringList row = lines.at(1 + (1 * shape.slotCount + 2) * block + 2).split(QLatin1Char(','));
    QCOMPARE(row.mid(0, 3), (QStringList{QStringLiteral("C"), QStringLiteral("A3"), streamStepPath(1)}));
    QCOMPARE(row.at(4), QStringLiteral("17"));
    QCOMPARE(row.at(5), QStringLiteral("QELT30-05"));
    QCOMPARE(row.mid(12), QStringList(6, QString()));
    // 15.0 V within 0.5 % and 0.02 V; slot C read 0.01 V more once than less.
    const QStringList check = lines.at(1 + (1 * shape.slotCount + 2) * block + shape.readingsPerCheck).split(QLatin1Char(','));
    QCOMPARE(check.mid(0, 4), (QStringList{QStringLiteral("C"), QStringLiteral("A3"), streamStepPath(1), QString()}));
    QCOMPARE(check.mid(13, 5), (QStringList{"15.001", "14.905", "15.095", "V", "PASS"})); // mean 15 + 0.01 / 7
    QCOMPARE(check.at(12), QStringLiteral("v_mean_1"));
}

void TestReports::runsNeverOverwriteEachOther()
{
    StreamShape shape;
    shape.start = QDateTime::currentDateTime();
    QStringList all;
    for (int run = 0; run < 2; ++run) {
        RunRecorders recorders(options());
        feedStream(recorders, shape); // the same plan, started the same second
        QCOMPARE(recorders.files().size(), 3);
        all << recorders.files();
    }
    QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), 6);
    QCOMPARE(QDir(options().reportDir).entryList(QDir::Files).size(), 6);
}

void TestReports::historyNewestFirst()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Three runs of the same units, the newest fed first; the middle one fails.
    for (int run = 2; run >= 0; --run) {
        StreamShape shape;
        shape.start = now.addSecs(-3600 * run);
        shape.failingChecks = run == 1 ? QSet<int>{0} : QSet<int>{};
        RunRecorders recorders(options(true));
        feedStream(recorders, shape);
        QCOMPARE(recorders.problems(), QStringList());
    }
    const QVector<HistoryRow> history = ListHistory(options().database, QStringLiteral("A2"));
    QCOMPARE(history.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(history.at(i).start, now.addSecs(-3600 * i));
        QCOMPARE(history.at(i).serial, QStringLiteral("A2"));
        QCOMPARE(history.at(i).slot, QStringLiteral("B"));
        QCOMPARE(history.at(i).planName, QStringLiteral("accuracy"));
        QCOMPARE(history.at(i).checks, 4);
        QCOMPARE(history.at(i).failed, i == 1 ? 1 : 0);
        QCOMPARE(history.at(i).verdict, i == 1 ? Verdict::Fail : Verdict::Pass);
    }
    QCOMPARE(ListHistory(options().database, QStringLiteral("nobody")).size(), 0);
}

void TestReports::unreadableHistoryNamed_data()
{
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("named"); // how the error names it
    QTest::addColumn<QString>("cause");
    QTest::newRow("not a SQLite file") << QStringLiteral("garbage.sqlite") << QString() << QStringLiteral("file is not a database");
    // A mistyped name is not an empty history, and asking does not make the file.
    QTest::newRow("no such file") << QStringLiteral("none.sqlite") << QString() << QStringLiteral("no such database");
    // Port 1 on the loopback: nothing listens there.
    QTest::newRow("no PostgreSQL server")
        << QStringLiteral("postgresql://station:secret@127.0.0.1:1/history")
        << QStringLiteral("postgresql://station@127.0.0.1:1/history") << QStringLiteral("Connection refused");
}

void TestReports::unreadableHistoryNamed()
{
    QFETCH(QString, database);
    QFETCH(QString, named);
    QFETCH(QString, cause);
    if (!database.contains(QLatin1String("://"))) {
        database = m_dir->filePath(database);
        named = database;
        if (!database.endsWith(QLatin1String("none.sqlite"))) {
            QFile garbage(database);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write(QByteArray(4096, 'x'));
        }
    }
    try {
        ListHistory(database, QStringLiteral("A1"));
        QFAIL("no error");
    } catch (const SystemError &error) {
        QVERIFY2(error.text().startsWith(named + QStringLiteral(": ")), qPrintable(error.text()));
        QVERIFY2(error.text().contains(cause), qPrintable(error.text()));
    }
    if (database.endsWith(QLatin1String("none.sqlite")))
        QVERIFY(!QFile::exists(database));
}

void TestReports::killedRunKeepsEveryJudgedCheck_data()
{
    QTest::addColumn<int>("judged");
    QTest::newRow("killed before the first check") << 0;
    QTest::newRow("killed after one check") << 1;
    QTest::newRow("killed in the middle of a round of slots") << 8;
}

void TestReports::killedRunKeepsEveryJudgedCheck()
{
    QFETCH(int, judged);
    const QString database = options().database;
    StreamShape shape;
    shape.checksPerSlot = 6;
    shape.runId = QStringLiteral("killed-run");
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // The station dies at once after the check: no destructor, no end.
        auto *recorders = new RunRecorders(options(true));
        feedStream(*recorders, shape, judged);
        ::kill(::getpid(), SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    HistoryDatabase db(database);
    QCOMPARE(db.select({QStringLiteral("PRAGMA integrity_check"), {}}).value(0).value(0).toString(), QStringLiteral("ok"));
    QCOMPARE(countRows(database, QStringLiteral("SELECT COUNT(*) FROM checks")), judged);
    // The checks are interleaved A, B, C, A, ...: slot B has judged the
    // second, fifth, ... of them.
    const QVector<HistoryRow> history = ListHistory(database, QStringLiteral("A2"));
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.at(0).runId, shape.runId);
    QCOMPARE(history.at(0).checks, (judged + 1) / shape.slotCount);
    QCOMPARE(history.at(0).verdict, Verdict::Error); // never ended: not a pass
    QVERIFY(!history.at(0).ended);
    QCOMPARE(HistoryVerdictText(history.at(0)), QStringLiteral("INCOMPLETE"));
    QVERIFY(!history.at(0).end.isValid());

    // The CSV keeps its header and every reading taken before the kill.
    const QStringList csv = QDir(options().reportDir).entryList({QStringLiteral("*.csv")}, QDir::Files);
    QCOMPARE(csv.size(), 1);
    const QList<QByteArray> lines = readAll(QDir(options().reportDir).filePath(csv.first())).split('\n');
    QCOMPARE(lines.size(), 1 + judged * (shape.readingsPerCheck + 1) + 1); // a check's row after its readings
    QVERIFY(lines.first().startsWith("slot,serial,step,time,"));
    QVERIFY(lines.last().isEmpty());
}

void TestReports::lockedDatabaseLosesNoVerdict_data()
{
    QTest::addColumn<int>("releaseAfter"); // checks judged before the lock goes; -1: never
    QTest::newRow("locked for the whole run") << -1;
    QTest::newRow("lock released before the run ends") << 5;
}

void TestReports::lockedDatabaseLosesNoVerdict()
{
    QFETCH(int, releaseAfter);
    const QString database = options().database;
    { HistoryDatabase make(database); }
    // Another station's connection holding the file's write lock.
    const QString holderName = QStringLiteral("lock-holder");
    {
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), holderName);
        holder.setDatabaseName(database);
        QVERIFY(holder.open());
        QVERIFY(QSqlQuery(holder).exec(QStringLiteral("BEGIN EXCLUSIVE")));
    }
    auto release = [&] {
        {
            QSqlDatabase holder = QSqlDatabase::database(holderName, false);
            QSqlQuery(holder).exec(QStringLiteral("ROLLBACK"));
            holder.close();
        }
        QSqlDatabase::removeDatabase(holderName);
    };

    StreamShape shape;
    shape.failingChecks = {1};
    QStringList problems, files;
    bool historyLost = false;
    {
        RunRecorders recorders(options(true));
        Relay relay(recorders, releaseAfter, release);
        feedStream(relay, shape);
        problems = recorders.problems();
        files = recorders.files();
        historyLost = recorders.historyLost();
    }
    if (releaseAfter < 0)
        release();
    QCOMPARE(historyLost, releaseAfter < 0);

    // The verdicts are in the report files whatever the database did.
    QCOMPARE(files.size(), 3);
    const JUnitCounts counts = parseJUnit(readAll(files.filter(QStringLiteral(".xml")).value(0)));
    QCOMPARE(counts.failures, shape.slotCount);
    QCOMPARE(counts.cases, shape.slotCount * shape.checksPerSlot);

    const QVector<HistoryRow> history = ListHistory(database, QStringLiteral("A3"));
    if (releaseAfter < 0) {
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems.at(0).startsWith(database + QStringLiteral(": database is locked")), qPrintable(problems.at(0)));
        QCOMPARE(history.size(), 0);
    } else {
        // What waited while the file was locked is kept at the run's end.
        QCOMPARE(problems, QStringList());
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.at(0).checks, shape.checksPerSlot);
        QCOMPARE(history.at(0).verdict, Verdict::Fail);
    }
}

void TestReports::fullDiskLosesNoVerdict_data()
{
    QTest::addColumn<QStringList>("full"); // the report files on a full disk
    QTest::newRow("csv") << QStringList{QStringLiteral(".csv")};
    QTest::newRow("junit") << QStringList{QStringLiteral(".xml")};
    QTest::newRow("html") << QStringList{QStringLiteral(".html")};
    QTest::newRow("all three") << QStringList{QStringLiteral(".csv"), QStringLiteral(".xml"), QStringLiteral(".html")};
}

void TestReports::fullDiskLosesNoVerdict()
{
    QFETCH(QStringList, full);
    StreamShape shape;
    shape.checksPerSlot = 40;
    shape.readingsPerCheck = 20; // more CSV than a write buffer holds
    shape.failingChecks = {3};
    shape.runId = QStringLiteral("0c0ffee0-full-disk");
    const RecorderOptions o = options(true);
    QVERIFY(QDir().mkpath(o.reportDir));
    const QString base = QDir(o.reportDir).filePath(ReportBaseName(streamRunInfo(shape)));
    for (const QString &suffix : full)
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), base + suffix));

    RunRecorders recorders(o);
    feedStream(recorders, shape);
    QCOMPARE(recorders.problems().size(), full.size());
    for (const QString &suffix : full) {
        const QString expected = base + suffix + QStringLiteral(": No space left on device");
        QVERIFY2(recorders.problems().contains(expected), qPrintable(recorders.problems().join(QLatin1Char('\n'))));
    }
    QCOMPARE(recorders.files().size(), 3 - full.size());
    const QVector<HistoryRow> history = ListHistory(o.database, QStringLiteral("A1"));
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.at(0).verdict, Verdict::Fail);
    QCOMPARE(history.at(0).failed, 1);
}

void TestReports::historyInPostgres()
{
    // A server of our own: a cluster in a temporary folder, owned by an
    // unprivileged user, listening on a Unix socket in that folder only.
    QStringList initdbs;
    for (const QFileInfo &version : QDir(QStringLiteral("/usr/lib/postgresql")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        initdbs << version.filePath() + QStringLiteral("/bin/");
    QVERIFY2(!initdbs.isEmpty(), "Debian's postgresql is not installed (make deps installs it)");
    const QString bin = initdbs.last();
    const QString cluster = m_dir->filePath(QStringLiteral("cluster"));
    const QString sockets = m_dir->path();
    if (::geteuid() == 0)
        QVERIFY(::chown(qPrintable(m_dir->path()), 65534, 65534) == 0);
    QString output;
    QVERIFY2(runUnprivileged(bin + QStringLiteral("initdb"), {QStringLiteral("-D"), cluster, QStringLiteral("-A"), QStringLiteral("trust"),
                                                            QStringLiteral("-U"), QStringLiteral("station"), QStringLiteral("--no-sync")},
                             &output)
                 == 0,
             qPrintable(output));
    const QStringList serverOptions{QStringLiteral("-c listen_addresses='' -k %1 -p 5432 -F").arg(sockets)};
    QVERIFY2(runUnprivileged(bin + QStringLiteral("pg_ctl"), QStringList{QStringLiteral("-D"), cluster, QStringLiteral("-w"),
                                                                        QStringLiteral("-l"), m_dir->filePath(QStringLiteral("server.log")),
                                                                        QStringLiteral("-o")}
                                                                 + serverOptions + QStringList{QStringLiteral("start")},
                             &output)
                 == 0,
             qPrintable(output + QString::fromUtf8(readAll(m_dir->filePath(QStringLiteral("server.log"))))));
    struct Stop {
        QString pgCtl, cluster;
        ~Stop() { runUnprivileged(pgCtl, {QStringLiteral("-D"), cluster, QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("stop")}); }
    } stop{bin + QStringLiteral("pg_ctl"), cluster};

    RecorderOptions o = options(true);
    o.database = QStringLiteral("postgresql://station@localhost/postgres?host=%1").arg(sockets);
    {
        QSqlDatabase old = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("old-history"));
        old.setHostName(sockets);
        old.setUserName(QStringLiteral("station"));
        old.setDatabaseName(QStringLiteral("postgres"));
        QVERIFY2(old.open(), qPrintable(old.lastError().text()));
        QVERIFY(makeOldHistory(old, true));
        old.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old-history"));
    StreamShape shape;
    shape.failingChecks = {2};
    for (int run = 1; run >= 0; --run) {
        shape.start = QDateTime::currentDateTime().addSecs(-60 * run);
        RunRecorders recorders(o);
        feedStream(recorders, shape);
        QVERIFY2(recorders.problems().isEmpty(), qPrintable(recorders.problems().join(QLatin1Char('\n'))));
    }
    const QVector<HistoryRow> history = ListHistory(o.database, QStringLiteral("A2"));
    QCOMPARE(history.size(), 2);
    QVERIFY(history.at(0).start > history.at(1).start);
    QCOMPARE(history.at(0).verdict, Verdict::Fail);
    QCOMPARE(history.at(0).checks, shape.checksPerSlot);
    QCOMPARE(history.at(0).failed, 1);
    QCOMPARE(history.at(0).station, QStringLiteral("eol-3"));
    QCOMPARE(countRows(o.database, QStringLiteral("SELECT COUNT(*) FROM checks WHERE run_id <> 'old-run'")),
             2 * shape.slotCount * shape.checksPerSlot);
    // The history made before references gained their table and columns.
    RunRecorders recorders(o);
    feedReferenceRun(recorders, 12.039, Acceptance::Conditional);
    QVERIFY2(recorders.problems().isEmpty(), qPrintable(recorders.problems().join(QLatin1Char('\n'))));
    verifyOldHistoryGained(o.database);
}

// Every check the plan holds is in each slot's reports: those a slot that
// ended in ERROR or ABORTED never reached are skipped with the reason in
// JUnit (and counted in the root totals), listed in the HTML table and kept in
// the history without a value.
void TestReports::unreachedChecksListed()
{
    RunRecorders recorders(options(true));
    feedUnfinishedRun(recorders);
    QCOMPARE(recorders.problems(), QStringList());

    const JUnitCounts counts = parseJUnit(readAll(reportFile(recorders, QStringLiteral(".xml"))));
    QCOMPARE(counts.error, QString());
    // 3 slots x 3 checks, and the verdict cases of B and C.
    const QMap<QString, int> root{{"tests", 11}, {"failures", 0}, {"errors", 2}, {"skipped", 3}};
    QCOMPARE(counts.root, root);
    QCOMPARE(counts.cases, 11);
    QCOMPARE(counts.declaredTests, 11);
    QCOMPARE(counts.declaredSkipped, 3);
    QCOMPARE(counts.skipped, 3);
    const QStringList reasons{
        "not reached: the slot ended ERROR (address 5: no valid reply after 2 tries)",
        "not reached: the slot ended ERROR (address 5: no valid reply after 2 tries)",
        "not reached: the slot ended ABORTED (the run was aborted)"};
    QCOMPARE(counts.skippedMessages, reasons);

    const HtmlChecks page = readHtmlChecks(reportFile(recorders, QStringLiteral(".html")));
    QCOMPARE(page.error, QString());
    QStringList seen; // class and check name, in the page's order
    for (const auto &row : page.rows)
        seen << row.first + QLatin1Char(' ') + row.second.value(1);
    const QStringList expected{"passed v_mean_0", "passed v_mean_1", "passed v_mean_2",
                               "passed v_mean_0", "skipped v_mean_1", "skipped v_mean_2",
                               "passed v_mean_0", "passed v_mean_1", "skipped v_mean_2"};
    QCOMPARE(seen, expected);
    // A skipped row keeps the plan's limits.
    QCOMPARE(page.rows.at(5).second.mid(3, 4), (QStringList{"", "6.9", "7.1", "V"}));

    const QString db = options().database;
    QCOMPARE(countRows(db, QStringLiteral("SELECT COUNT(*) FROM checks")), 9);
    QCOMPARE(countRows(db, QStringLiteral("SELECT COUNT(*) FROM checks WHERE value IS NULL AND judged_at IS NULL")), 3);
    QCOMPARE(countRows(db, QStringLiteral("SELECT COUNT(*) FROM checks WHERE slot_index = 1 AND value IS NULL")), 2);
    QCOMPARE(countRows(db, QStringLiteral("SELECT COUNT(*) FROM checks WHERE slot_index = 2 AND value IS NULL"
                                          " AND name = 'v_mean_2' AND low = 6.9 AND high = 7.1")), 1);
}

// The limits a check was judged against, in the reports as they were, not
// rounded to the check's decimals; a passing case carries its value and
// limits as properties.
void TestReports::limitsAsJudged_data()
{
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("lowText");
    QTest::addColumn<QString>("highText");
    QTest::addColumn<QString>("valueText");
    // 12 V within 0.25 % and 2 counts of 0.001 V, judged with 2 decimals shown.
    QTest::newRow("band finer than the decimals, value at the high limit")
        << 11.968 << 12.032 << 12.032 << "11.968" << "12.032" << "12.032";
    QTest::newRow("band finer than the decimals, one step beyond")
        << 11.968 << 12.032 << 12.033 << "11.968" << "12.032" << "12.033";
    QTest::newRow("a sum with a binary tail") << 0.1 + 0.2 << 0.7 << 0.5 << "0.3" << "0.7" << "0.5";
    QTest::newRow("whole limits") << 5.0 << 6.0 << 5.5 << "5" << "6" << "5.5";
}

void TestReports::limitsAsJudged()
{
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(double, value);
    QFETCH(QString, lowText);
    QFETCH(QString, highText);
    QFETCH(QString, valueText);
    const bool passed = value <= high;

    RunRecorders recorders(options(true));
    StreamShape shape;
    shape.slotCount = 1;
    RunInfo info = streamRunInfo(shape);
    recorders.runStarted(info);
    CheckResult check;
    check.path = QStringLiteral("2");
    check.name = QStringLiteral("v_min");
    check.quantity = QStringLiteral("voltage");
    check.statistic = QStringLiteral("min");
    check.unit = QStringLiteral("V");
    check.decimals = 2;
    check.value = value;
    check.low = low;
    check.high = high;
    check.passed = passed;
    check.time = info.start.addMSecs(100);
    recorders.checkJudged(check);
    SlotVerdict verdict;
    verdict.verdict = passed ? Verdict::Pass : Verdict::Fail;
    verdict.end = info.start.addMSecs(200);
    recorders.slotFinished(verdict);
    recorders.runFinished({info.start.addMSecs(300), verdict.verdict});
    QCOMPARE(recorders.problems(), QStringList());

    const JUnitCounts counts = parseJUnit(readAll(reportFile(recorders, QStringLiteral(".xml"))));
    const QMap<QString, QString> properties{{"value", valueText}, {"low", lowText}, {"high", highText}, {"unit", "V"}};
    QCOMPARE(counts.caseProperties.value(QStringLiteral("2 v_min")), properties);
    if (!passed)
        QVERIFY2(counts.failureMessages.value(0).contains(QStringLiteral("[%1, %2] V").arg(lowText, highText)),
                 qPrintable(counts.failureMessages.value(0)));

    const HtmlChecks page = readHtmlChecks(reportFile(recorders, QStringLiteral(".html")));
    QCOMPARE(page.rows.size(), 1);
    QCOMPARE(page.rows.first().second.mid(4, 2), (QStringList{lowText, highText}));

    HistoryDatabase db(options().database);
    const QVector<QVariantList> rows = db.select({QStringLiteral("SELECT low, high FROM checks"), {}});
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().value(0).toDouble(), low);
    QCOMPARE(rows.first().value(1).toDouble(), high);
}

// A slot without a reading gets a line saying so instead of two empty plots.
void TestReports::noReadingsSaidSo_data()
{
    QTest::addColumn<int>("readingsPerCheck");
    QTest::newRow("no readings") << 0;
    QTest::newRow("one reading per check") << 1;
}

void TestReports::noReadingsSaidSo()
{
    QFETCH(int, readingsPerCheck);
    StreamShape shape;
    shape.readingsPerCheck = readingsPerCheck;
    RunRecorders recorders(options());
    feedStream(recorders, shape);
    const HtmlChecks page = readHtmlChecks(reportFile(recorders, QStringLiteral(".html")));
    QCOMPARE(page.error, QString());
    QCOMPARE(page.plots, readingsPerCheck > 0 ? shape.slotCount : 0);
    QCOMPARE(page.noReadings, readingsPerCheck > 0 ? 0 : shape.slotCount);
}

// A reference's check decided PASS, CONDITIONAL (inside the limits, within
// the guard band) or FAIL: its word, the JUnit failure that CI sees, the
// HTML verdict, and the slot's verdict in the history.
void TestReports::conditionalNeverACleanPass_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<Acceptance>("acceptance");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("message"); // the JUnit failure's, "" for none

    QTest::newRow("pass") << 12.001 << Acceptance::Pass << QStringLiteral("PASS") << QString();
    QTest::newRow("within the guard band") << 12.039 << Acceptance::Conditional << QStringLiteral("CONDITIONAL")
                                           << QStringLiteral("CONDITIONAL terminals: 12.0390 V in [11.958, 12.042] V");
    QTest::newRow("outside") << 12.05 << Acceptance::Fail << QStringLiteral("FAIL")
                             << QStringLiteral("terminals: 12.0500 V outside [11.958, 12.042] V");
}

void TestReports::conditionalNeverACleanPass()
{
    QFETCH(double, value);
    QFETCH(Acceptance, acceptance);
    QFETCH(QString, word);
    QFETCH(QString, message);

    RunRecorders recorders(options(true));
    recorders.openHistory();
    feedReferenceRun(recorders, value, acceptance);
    QCOMPARE(recorders.problems(), QStringList());

    const JUnitCounts counts = parseJUnit(readAll(reportFile(recorders, QStringLiteral(".xml"))));
    QCOMPARE(counts.failureMessages, message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(counts.properties.value(QStringLiteral("reference dmm")),
             QStringLiteral("ACME,DMM,1,1.0, calibration due 2027-06-30"));
    QCOMPARE(counts.caseProperties.first().value(QStringLiteral("expanded_uncertainty")), QStringLiteral("0.0059"));
    const HtmlChecks page = readHtmlChecks(reportFile(recorders, QStringLiteral(".html")));
    QCOMPARE(page.rows.size() > 0 ? page.rows.last().second.value(8).left(word.size()) : QString(), word);
    // The CSV's row of the check, after the empty reading columns.
    const QStringList csv = QString::fromUtf8(readAll(reportFile(recorders, QStringLiteral(".csv")))).split(QLatin1Char('\n'));
    QCOMPARE(csv.first(), QStringLiteral("slot,serial,step,") + ReadingHeader(ReadingFormat::Csv)
                              + QStringLiteral(",check,value,low,high,unit,verdict"));
    QCOMPARE(csv.value(1), QStringLiteral("A,SN-C,4,,,,,,,,,,terminals,%1,11.958,12.042,V,%2")
                               .arg(QString::number(value, 'f', 4), word));

    const QVector<HistoryRow> rows = ListHistory(options().database, QStringLiteral("SN-C"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(HistoryVerdictText(rows.first()), word);
    QCOMPARE(rows.first().failed, word == QLatin1String("FAIL") ? 1 : 0); // a conditional check is not a failed one
    QCOMPARE(rows.first().references.size(), 1);
    const ReferenceUsed &used = rows.first().references.first();
    QCOMPARE(QStringList({used.name, used.kind, used.identity, used.link, used.calibrationDue.toString(Qt::ISODate)}),
             QStringList({"dmm", "dmm", "ACME,DMM,1,1.0", "tcp://10.0.0.7:5025", "2027-06-30"}));
    QVERIFY(!used.expired && used.expiredAllowed);
    QCOMPARE(countRows(options().database,
                       QStringLiteral("SELECT COUNT(*) FROM checks c JOIN runs r ON r.run_id = c.run_id WHERE reference = 'dmm'"
                                      " AND expanded_uncertainty = 0.0059 AND coverage_factor = 2 AND tur = 7.1"
                                      " AND decision_rule = 'guarded' AND guarded = 1 AND acceptance = '%1' AND passed = %2"
                                      " AND station_file = '/etc/psutool/station.toml'")
                           .arg(word)
                           .arg(word == QLatin1String("PASS") ? 1 : 0)),
             1);
}

// A history made before references and decisions opens: it gains the new
// table and columns, and keeps every row it had.
void TestReports::oldHistoryGainsColumns()
{
    {
        QSqlDatabase old = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old-history"));
        old.setDatabaseName(options().database);
        QVERIFY(old.open());
        QVERIFY(makeOldHistory(old, false));
        old.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old-history"));
    RunRecorders recorders(options(true));
    feedReferenceRun(recorders, 12.039, Acceptance::Conditional);
    QCOMPARE(recorders.problems(), QStringList());
    verifyOldHistoryGained(options().database);
}

QTEST_MAIN(TestReports)
#include "tst_reports.moc"

