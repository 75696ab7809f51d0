/*
 * Checks Recipe, a named and ordered list of steps, through its public calls: defaults, the step
 * limit, moving and removing, copies, JSON text and files. Most tests build a recipe with
 * fixture(), whose step values are computed from an id, apply an operation and compare the whole
 * result with a second fixture that lists the expected ids. Tests build their own recipes and
 * write into temporary directories. The file dialog hook is static, so the test that installs it
 * also has to clear it.
 */
#include <QtTest>

#include "Recipe.h"

namespace {

// A step whose every value derives from its id, so moved or removed steps are recognisable.
void fillStep(Recipe &r, int i, int id)
{
    // Id 7 gives b = 8000, so its duration is 8001 and its switch time 8022. The offsets stay
    // below 1000, so no number occurs twice in a recipe with distinct ids, and a mixed-up field or
    // step shows at once. Offsets 11, 14 and 21 are left out because switches sit at those places.
    const int b = 1000 * (id + 1);
    r.setStepName(i, QStringLiteral("S%1").arg(id));
    r.setDuration(i, b + 1);
    r.setFrequency(i, b + 2);
    r.setSkipTime(i, b + 3);
    r.setThreshold(i, b + 4);
    r.setEventMaxLen1(i, b + 5);
    r.setEventMaxLen2(i, b + 6);
    r.setEventMaxLen3(i, b + 7);
    r.setEventMinAmp1(i, b + 8);
    r.setEventMinAmp2(i, b + 9);
    r.setEventMinAmp3(i, b + 10);
    // A switch can't hold an id, so the three use different divisors: id 0 turns all of them on,
    // id 1 turns all of them off, and id 2 turns on just the snapshot.
    r.setSnapshotEnabled(i, id % 2 == 0);
    r.setSnapshotDelay(i, b + 12);
    r.setSnapshotNumber(i, b + 13);
    r.setPulseEnabled(i, id % 3 == 0);
    r.setPulseFrequency(i, b + 15);
    r.setPulseDutyCycle(i, b + 16);
    r.setPulsePeriodEm(i, b + 17);
    r.setPulseDutyCycleEm(i, b + 18);
    r.setPulseFilterLength(i, b + 19);
    r.setNoiseFilterLength(i, b + 20);
    r.setStrikeEventEnabled(i, id % 5 == 0);
    r.setRfOnOffSwitchTime(i, b + 22);
}

// A recipe whose steps carry the given ids, in that order.
Recipe fixture(const QVector<int> &ids)
{
    Recipe r;
    r.setName("Fixture");
    for (int id : ids) {
        // Pass at most 40 ids. Beyond the limit addStep() is expected to add nothing, and
        // fillStep() would then overwrite the last step.
        r.addStep();
        fillStep(r, r.numberOfSteps() - 1, id);
    }
    return r;
}

QVector<int> range(int n)
{
    QVector<int> ids;
    for (int i = 0; i < n; ++i)
        ids << i;
    return ids;
}

// The backslashes are doubled for C++, so the expression matches literal dots. It covers only the
// fixed start of the log line; the reason that follows may vary.
const char *const logPattern = "Recipe::fromJSON Error reading recipe\\. .*";

} // namespace

class tst_recipe : public QObject
{
    Q_OBJECT
private slots:
    void defaults()
    {
        Recipe r;
        // The argument is the number of steps wanted, not an index.
        r.setDefault(1);
        QCOMPARE(r.name(), QString("DefaultRecipe"));
        QCOMPARE(r.numberOfSteps(), 1);
        QVERIFY(r.isDefault());
        QVERIFY(!r.isEmpty());
        QCOMPARE(r.stepName(0), QString("Step 1"));
        QCOMPARE(r.duration(0), 5);
        QCOMPARE(r.frequency(0), 13560000);
        QCOMPARE(r.skipTime(0), 1);
        QCOMPARE(r.threshold(0), 0);
        QCOMPARE(r.eventMaxLen1(0), 50);
        QCOMPARE(r.eventMaxLen2(0), 100);
        QCOMPARE(r.eventMaxLen3(0), 500);
        QCOMPARE(r.eventMinAmp1(0), 10);
        QCOMPARE(r.eventMinAmp2(0), 20);
        QCOMPARE(r.eventMinAmp3(0), 50);
        QCOMPARE(r.isSnapshotEnabled(0), false);
        QCOMPARE(r.snapshotDelay(0), 1000);
        QCOMPARE(r.snapshotNumber(0), 1);
        QCOMPARE(r.isPulseEnabled(0), false);
        QCOMPARE(r.pulseFrequency(0), 100);
        QCOMPARE(r.pulseDutyCycle(0), 50);
        QCOMPARE(r.pulsePeriodEm(0), 3);
        QCOMPARE(r.pulseDutyCycleEm(0), 3);
        QCOMPARE(r.pulseFilterLength(0), 1);
        QCOMPARE(r.noiseFilterLength(0), 32);
        QCOMPARE(r.isStrikeEventEnabled(0), false);
        QCOMPARE(r.rfOnOffSwitchTime(0), 3000);

        // A step added afterwards is blank, not defaulted.
        r.addStep();
        QCOMPARE(r.numberOfSteps(), 2);
        QCOMPARE(r.stepName(1), QString());
        QCOMPARE(r.duration(1), 0);
        QCOMPARE(r.frequency(1), 0);
        QCOMPARE(r.rfOnOffSwitchTime(1), 0);
        QCOMPARE(r.isStrikeEventEnabled(1), false);

        // The count is held within 0 to 40, and the call replaces the steps already there instead
        // of adding to them: two steps become 40, then none.
        r.setDefault(50);
        QCOMPARE(r.numberOfSteps(), 40);
        QCOMPARE(r.stepName(39), QString("Step 40"));
        r.setDefault(-3);
        QCOMPARE(r.numberOfSteps(), 0);
    }

    // A recipe counts as empty unless it has both a name and at least one step. Being the default
    // depends on the exact name, with case, as the "other case" row shows.
    void emptyAndDefault_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<bool>("isDefault");
        QTest::newRow("new") << QString() << 0 << true << false;
        // QTestData turns a plain literal into a QString, so it fits the QString column; the same
        // holds for the text columns in the other tables.
        QTest::newRow("named, no steps") << "Etch" << 0 << true << false;
        QTest::newRow("steps, no name") << QString() << 2 << true << false;
        QTest::newRow("named with steps") << "Etch" << 2 << false << false;
        QTest::newRow("other case") << "defaultrecipe" << 1 << false << false;
        QTest::newRow("default name") << "DefaultRecipe" << 1 << false << true;
    }
    void emptyAndDefault()
    {
        QFETCH(QString, name);
        QFETCH(int, steps);
        QFETCH(bool, empty);
        QFETCH(bool, isDefault);
        Recipe r;
        r.setName(name);
        for (int i = 0; i < steps; ++i)
            r.addStep();
        QCOMPARE(r.isEmpty(), empty);
        QCOMPARE(r.isDefault(), isDefault);
    }

    // Ties the literal 40 used across these tests to maxRecipeSteps. If the constant changes, the
    // setDefault, round trip and "45 steps" expectations have to change with it.
    void stepLimit()
    {
        Recipe r = fixture(range(40));
        r.addStep();
        QCOMPARE(r, fixture(range(40)));
        QCOMPARE(r.numberOfSteps(), maxRecipeSteps);
    }

    // For a move, b is the index the step has afterwards: taking 0 out of 0 1 2 3 and placing it
    // at index 2 gives 1 2 0 3. Index 4 is one past the end and doesn't mean "append", so that row
    // expects no change. The remove rows ignore b.
    void moveAndRemove_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("a");
        QTest::addColumn<int>("b");
        QTest::addColumn<QVector<int>>("order");
        QTest::newRow("move 0 to 2") << "move" << 0 << 2 << QVector<int>{1, 2, 0, 3};
        QTest::newRow("move 2 to 0") << "move" << 2 << 0 << QVector<int>{2, 0, 1, 3};
        QTest::newRow("move 3 to 0") << "move" << 3 << 0 << QVector<int>{3, 0, 1, 2};
        QTest::newRow("move 1 to 1") << "move" << 1 << 1 << QVector<int>{0, 1, 2, 3};
        QTest::newRow("move -1 to 0") << "move" << -1 << 0 << QVector<int>{0, 1, 2, 3};
        QTest::newRow("move 0 to 4") << "move" << 0 << 4 << QVector<int>{0, 1, 2, 3};
        QTest::newRow("remove 1") << "remove" << 1 << 0 << QVector<int>{0, 2, 3};
        QTest::newRow("remove 3") << "remove" << 3 << 0 << QVector<int>{0, 1, 2};
        QTest::newRow("remove -1") << "remove" << -1 << 0 << QVector<int>{0, 1, 2, 3};
        QTest::newRow("remove 4") << "remove" << 4 << 0 << QVector<int>{0, 1, 2, 3};
    }
    void moveAndRemove()
    {
        QFETCH(QString, op);
        QFETCH(int, a);
        QFETCH(int, b);
        QFETCH(QVector<int>, order);
        Recipe r = fixture(range(4));
        if (op == "move")
            r.moveStep(a, b);
        else
            r.removeStep(a);
        // Comparing whole recipes proves that every field travelled with its step, since
        // fillStep() ties all of them to the id.
        QCOMPARE(r, fixture(order));
    }

    void outOfRangeAccessIsHarmless()
    {
        // Reads with a bad index are expected to give 0, an empty text or false, also when there
        // are no steps at all.
        Recipe empty;
        empty.removeStep(0);
        QCOMPARE(empty.numberOfSteps(), 0);
        QCOMPARE(empty.duration(0), 0);
        QCOMPARE(empty.stepName(-1), QString());
        QCOMPARE(empty.isPulseEnabled(3), false);

        Recipe r = fixture(range(2));
        // With two steps, index 2 is the first one past the end. The comparison below shows that
        // such writes neither add a step nor reach a neighbour.
        r.setDuration(2, 77);
        r.setStepName(-1, "x");
        r.setPulseEnabled(5, true);
        QCOMPARE(r, fixture(range(2)));
    }

    void copiesAreIndependent()
    {
        Recipe a = fixture(range(3));
        Recipe b = a;
        // Both directions matter: b is changed first and must not alter a, then a loses a step and
        // must not alter b.
        b.setDuration(0, 1);
        b.setName("Other");
        QCOMPARE(a, fixture(range(3)));
        a.removeStep(0);
        QCOMPARE(b.numberOfSteps(), 3);
        QCOMPARE(b.duration(0), 1);
    }

    void jsonRoundTrip40Steps()
    {
        const Recipe r = fixture(range(40));
        const QByteArray text = r.toJson();
        // The step number has two digits, so that QJsonObject, which sorts its keys, keeps step_09
        // ahead of step_10. The spelling "lenght" belongs to the file format; correcting it would
        // make this check fail and lose the value in files already saved.
        for (const char *key : {"\"step_01\"", "\"step_09\"", "\"step_10\"", "\"step_40\"",
                                "\"noise_filter_lenght\"", "\"rfonoff_switch_time\"",
                                "\"number_of_steps\": 40"})
            QVERIFY2(text.contains(key), key);
        QVERIFY(text.contains('\n')); // indented

        const QJsonObject o = r.toJSONObject();
        // 40 steps plus the name and the step count. The 23 members of a step match the 23 setters
        // called in fillStep().
        QCOMPARE(o.size(), 42);
        const QJsonObject first = o.value("step_01").toObject();
        QCOMPARE(first.size(), 23);
        // step_01 has id 0, with all switches on, and step_02 has id 1, with all off.
        // QJsonValue(1) is not equal to QJsonValue(true), so the type is checked as well.
        QCOMPARE(first.value("snapshot_enabled"), QJsonValue(1)); // switches as numbers
        QCOMPARE(first.value("strike_event_enabled"), QJsonValue(1));
        QCOMPARE(o.value("step_02").toObject().value("pulse_enabled"), QJsonValue(0));
        // The first four entries of recipeJsonKeys are not looked for inside a step, so a key
        // inserted ahead of them would shift this start index.
        for (int i = 4; i < recipeJsonKeys.size(); ++i)
            QVERIFY2(first.contains(recipeJsonKeys.at(i)), qPrintable(recipeJsonKeys.at(i)));

        Recipe back;
        QVERIFY(back.fromJSON(text));
        QCOMPARE(back, r);

        Recipe none;
        none.setName("Nothing");
        const QJsonObject bare = none.toJSONObject();
        // keys() returns sorted names, so this order holds whatever order they were written in.
        // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
        QCOMPARE(bare.keys(), (QStringList{"number_of_steps", "recipe_name"}));
        QCOMPARE(bare.value("number_of_steps"), QJsonValue(0));
    }

    void readerTolerance_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("firstDuration");
        QTest::addColumn<bool>("firstSnapshot");
        QTest::addColumn<QString>("lastName");
        // The members follow a comma, so they must not be empty: a trailing comma is invalid JSON
        // and the row would fail for the wrong reason.
        auto doc = [](const QString &members) { return ("{\"recipe_name\":\"R\"," + members + "}").toUtf8(); };
        // A number that isn't whole is expected to read as 0, not be rounded to 5 or 6. The string
        // "5" and 1e12, which is beyond an int, give 0 as well, while -4 is accepted.
        QTest::newRow("fraction") << doc("\"step_01\":{\"duration\":5.5,\"step_name\":\"a\"}") << 1 << 0 << false << "a";
        QTest::newRow("missing value") << doc("\"step_01\":{\"snapshot_enabled\":1}") << 1 << 0 << true << "";
        // Among these switch values only the number 1 means on; 2, true and the string "1" all
        // read as off.
        QTest::newRow("switch 0") << doc("\"step_01\":{\"snapshot_enabled\":0}") << 1 << 0 << false << "";
        QTest::newRow("switch 2") << doc("\"step_01\":{\"snapshot_enabled\":2}") << 1 << 0 << false << "";
        QTest::newRow("switch true") << doc("\"step_01\":{\"snapshot_enabled\":true}") << 1 << 0 << false << "";
        QTest::newRow("switch string") << doc("\"step_01\":{\"snapshot_enabled\":\"1\"}") << 1 << 0 << false << "";
        QTest::newRow("duration as string") << doc("\"step_01\":{\"duration\":\"5\"}") << 1 << 0 << false << "";
        QTest::newRow("duration too large") << doc("\"step_01\":{\"duration\":1e12}") << 1 << 0 << false << "";
        QTest::newRow("negative duration") << doc("\"step_01\":{\"duration\":-4}") << 1 << -4 << false << "";
        // The number of steps comes from the step members found, here two, and not from
        // number_of_steps, which claims three.
        QTest::newRow("count ignored") << doc("\"number_of_steps\":3,\"step_01\":{\"duration\":7},\"step_02\":{\"step_name\":\"b\"}")
                                       << 2 << 7 << false << "b";
        QTest::newRow("unknown member") << doc("\"status\":\"ok\",\"step_01\":{\"duration\":7},\"step_02\":{\"step_name\":\"b\"}")
                                        << 2 << 7 << false << "b";
        // Two step members make two steps, filled from step_01 and step_02. As step_02 is absent
        // the second stays blank, and the name "c" is not picked up.
        QTest::newRow("gap in numbers") << doc("\"step_01\":{\"duration\":7},\"step_03\":{\"step_name\":\"c\"}")
                                        << 2 << 7 << false << "";
        // A step member of the wrong type still counts as a step, but a blank one.
        QTest::newRow("step not an object") << doc("\"step_01\":12") << 1 << 0 << false << "";
        QTest::newRow("empty object") << QByteArray("{}") << 0 << 0 << false << "";
        QTest::newRow("no name") << QByteArray("{\"step_01\":{\"duration\":3}}") << 1 << 3 << false << "";
        QString many;
        // Builds step_01 to step_45 with the number as duration and name; %3 stands twice and both
        // places are filled by the last arg(). Steps past 40 are dropped, so the last name is n40.
        for (int i = 1; i <= 45; ++i)
            many += QStringLiteral("%1\"step_%2\":{\"duration\":%3,\"step_name\":\"n%3\"}")
                        .arg(i > 1 ? "," : "").arg(i, 2, 10, QChar('0')).arg(i);
        QTest::newRow("45 steps") << doc(many) << 40 << 1 << false << "n40";
    }
    void readerTolerance()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, steps);
        QFETCH(int, firstDuration);
        QFETCH(bool, firstSnapshot);
        QFETCH(QString, lastName);
        // Starts with three filled steps and a name, so anything left over from the old recipe
        // would show in the checks below.
        Recipe r = fixture(range(3));
        QVERIFY(r.fromJSON(json));
        QCOMPARE(r.numberOfSteps(), steps);
        QCOMPARE(r.duration(0), firstDuration);
        QCOMPARE(r.isSnapshotEnabled(0), firstSnapshot);
        // For the empty object the index is -1, which relies on an out-of-range read giving an
        // empty text.
        QCOMPARE(r.stepName(steps - 1), lastName);
        // Rows built by doc() begin with the name member and expect "R". The other two have no
        // name, and the old "Fixture" must be gone.
        QCOMPARE(r.name(), json.startsWith("{\"recipe_name\"") ? QString("R") : QString());
    }

    void unusableDocumentsFail_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("not json") << QByteArray("recipe: yes");
        QTest::newRow("empty text") << QByteArray();
        // The first 120 bytes of a valid document, which therefore ends in the middle of an
        // object.
        QTest::newRow("truncated") << fixture(range(2)).toJson().left(120);
        // This row and the next are valid JSON, but the outermost value is not an object.
        QTest::newRow("array") << QByteArray("[1]");
        QTest::newRow("string") << QByteArray("\"text\"");
    }
    void unusableDocumentsFail()
    {
        QFETCH(QByteArray, json);
        Recipe r = fixture(range(2));
        // This is also a check: Qt Test fails the test if the announced message doesn't appear. It
        // has to come before the call that logs.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(logPattern));
        QVERIFY(!r.fromJSON(json));
        // A refused document leaves the recipe untouched, unlike an accepted one, which replaces
        // the name and all steps.
        QCOMPARE(r, fixture(range(2)));
    }

    // The second column is the name expected on disk. The extension is added unless the name
    // already contains ".recipe" somewhere, with case respected: old.recipe.bak stays as it is,
    // x.RECIPE becomes x.RECIPE.recipe.
    void files_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("written");
        QTest::newRow("no extension") << "x" << "x.recipe";
        QTest::newRow("extension") << "x.recipe" << "x.recipe";
        QTest::newRow("extension inside") << "old.recipe.bak" << "old.recipe.bak";
        QTest::newRow("other extension") << "x.RECIPE" << "x.RECIPE.recipe";
    }
    void files()
    {
        QFETCH(QString, path);
        QFETCH(QString, written);
        QTemporaryDir dir;
        const Recipe r = fixture(range(3));
        QVERIFY(r.saveToFile(dir.filePath(path)));
        // Listing the whole directory also proves that saving leaves no helper file behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});

        Recipe back;
        QVERIFY(back.loadFromFile(dir.filePath(path)));
        QCOMPARE(back, r);

        // Saving again replaces the content.
        const Recipe other = fixture({7});
        QVERIFY(other.saveToFile(dir.filePath(path)));
        // Loads by the name on disk, whereas the first load used the name as given; both have to
        // lead to the same file.
        QVERIFY(back.loadFromFile(dir.filePath(written)));
        QCOMPARE(back, other);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});
    }

    void fileFailures()
    {
        QTemporaryDir dir;
        const Recipe original = fixture(range(2));
        Recipe r = original;

        QVERIFY(!r.loadFromFile(QString()));
        QVERIFY(!r.saveToFile(QString()));
        QVERIFY(!r.loadFromFile(dir.filePath("missing")));
        QCOMPARE(r, original);

        // Content that is no recipe document: reported, recipe kept.
        for (const QByteArray &content : {QByteArray("{ broken"), QByteArray("[1]"), QByteArray()}) {
            QFile f(dir.filePath("bad.recipe"));
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(content);
            f.close();
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression(logPattern));
            // Loading adds the extension too, so "bad" finds bad.recipe. The file was closed
            // first, so its content is on disk by now.
            QVERIFY(!r.loadFromFile(dir.filePath("bad")));
            QCOMPARE(r, original);
        }

        // A folder where the file should be: the save fails and the folder stays.
        QVERIFY(QDir(dir.path()).mkdir("taken.recipe"));
        QVERIFY(!r.saveToFile(dir.filePath("taken")));
        QVERIFY(QFileInfo(dir.filePath("taken.recipe")).isDir());
        // A regular file where a folder should be.
        QVERIFY(!r.saveToFile(dir.filePath("bad.recipe/inner")));
    }

    void namesAndDialog()
    {
        QCOMPARE(Recipe::fileFilter(), QString("recipe(*.recipe)"));
        QCOMPARE(Recipe::recipeFilePath("/s/Recipes", "Etch 2"), QString("/s/Recipes/Etch 2.recipe"));
        // A name that would lead out of the folder, or an empty one, gives an empty path and a log
        // line. Loading and saving in turn refuse an empty path.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Recipe::recipeFilePath.*refused"));
        QCOMPARE(Recipe::recipeFilePath("/s/Recipes", "../evil"), QString());
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Recipe::recipeFilePath.*refused"));
        QCOMPARE(Recipe::recipeFilePath("/s/Recipes", QString()), QString());

        // Holds only while no dialog is installed, so this has to run before setOpenFileDialog()
        // below.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("no file dialog"));
        QCOMPARE(Recipe::getOpenFileName("/s"), QString());

        QStringList seen;
        // The lambda refers to the local list, so the hook must be cleared before this method
        // ends, or a later call would write to a list that is gone.
        Recipe::setOpenFileDialog([&seen](const QString &caption, const QString &directory,
                                          const QString &filter) {
            seen << caption << directory << filter;
            return QStringLiteral("/s/Recipes/a.recipe");
        });
        QCOMPARE(Recipe::getOpenFileName("/s/Recipes"), QString("/s/Recipes/a.recipe"));
        // The directory reaches the dialog with a slash at its end, although the caller passed
        // none.
        QCOMPARE(seen, (QStringList{"Open Recipe File", "/s/Recipes/", "recipe(*.recipe)"}));
        Recipe::setOpenFileDialog(nullptr);
    }
};

// Runs with a QCoreApplication, without a GUI. That is enough here because the file dialog is
// replaced by a plain function.
QTEST_GUILESS_MAIN(tst_recipe)
#include "tst_recipe.moc"
