#ifndef RECIPE_H
#define RECIPE_H

#include "DataTransaction.h" // recipeFolderName, defaultRecipeName

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// Constants of the recipe files and of the sensor's recipe service.
constexpr int maxRecipeSteps = 40;
extern const QString recipeFileExtension;     // ".recipe"
extern const QString recipeFileDialogCaption; // "Open Recipe File"
extern const QString recipeServicePath;       // "service/recipe.cgi"
// "recipe_name", "number_of_steps", "step_", "step_name", then the 22 step keys.
extern const QStringList recipeJsonKeys;

// A recipe: a name and at most 40 RF steps. A plain value.
class Recipe
{
public:
    Recipe() = default;

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    int numberOfSteps() const { return m_steps.size(); }
    bool isEmpty() const;   // no name or no steps
    bool isDefault() const; // name is exactly "DefaultRecipe"

    void clear();
    void setDefault(int numberOfSteps);
    void addStep();                    // ignored at 40 steps
    void removeStep(int index);        // ignored for an index out of range
    void moveStep(int from, int to);   // ignored unless both are valid and differ

    // Per-step values. An index out of range reads as empty/0/false, and a
    // setter ignores it.
    QString stepName(int i) const;
    void setStepName(int i, const QString &name);
    int duration(int i) const;
    void setDuration(int i, int value);
    int frequency(int i) const;
    void setFrequency(int i, int value);
    int skipTime(int i) const;
    void setSkipTime(int i, int value);
    int threshold(int i) const;
    void setThreshold(int i, int value);
    int eventMaxLen1(int i) const;
    void setEventMaxLen1(int i, int value);
    int eventMaxLen2(int i) const;
    void setEventMaxLen2(int i, int value);
    int eventMaxLen3(int i) const;
    void setEventMaxLen3(int i, int value);
    int eventMinAmp1(int i) const;
    void setEventMinAmp1(int i, int value);
    int eventMinAmp2(int i) const;
    void setEventMinAmp2(int i, int value);
    int eventMinAmp3(int i) const;
    void setEventMinAmp3(int i, int value);
    bool isSnapshotEnabled(int i) const;
    void setSnapshotEnabled(int i, bool value);
    int snapshotDelay(int i) const;
    void setSnapshotDelay(int i, int value);
    int snapshotNumber(int i) const;
    void setSnapshotNumber(int i, int value);
    bool isPulseEnabled(int i) const;
    void setPulseEnabled(int i, bool value);
    int pulseFrequency(int i) const;
    void setPulseFrequency(int i, int value);
    int pulseDutyCycle(int i) const;
    void setPulseDutyCycle(int i, int value);
    int pulsePeriodEm(int i) const;
    void setPulsePeriodEm(int i, int value);
    int pulseDutyCycleEm(int i) const;
    void setPulseDutyCycleEm(int i, int value);
    int pulseFilterLength(int i) const;
    void setPulseFilterLength(int i, int value);
    int noiseFilterLength(int i) const;
    void setNoiseFilterLength(int i, int value);
    bool isStrikeEventEnabled(int i) const;
    void setStrikeEventEnabled(int i, bool value);
    int rfOnOffSwitchTime(int i) const;
    void setRfOnOffSwitchTime(int i, int value);

    bool operator==(const Recipe &other) const;
    bool operator!=(const Recipe &other) const { return !(*this == other); }

    // JSON document: the recipe file's content and the sensor's recipe body.
    QJsonObject toJSONObject() const;
    QByteArray toJson() const;
    void fromJSONObject(const QJsonObject &object);
    // False (recipe untouched, one log line) when the text does not parse as a
    // JSON object.
    bool fromJSON(const QByteArray &json);

    // ".recipe" is appended when the path does not contain it. saveToFile
    // replaces the file only after a complete write, and leaves a file that
    // already holds the same bytes alone. loadFromFile returns false
    // for an empty path, a file that does not open, or content that fromJSON
    // refuses (the recipe is then unchanged).
    bool saveToFile(const QString &path) const;
    bool loadFromFile(const QString &path);

    // Path of the file of a recipe named name in the folder recipesFolder, or an
    // empty string (logged) when the name may not be a file name.
    static QString recipeFilePath(const QString &recipesFolder, const QString &name);

    static QString fileFilter(); // "recipe(*.recipe)"
    // Asks the user for a recipe file through the installed open-file dialog;
    // empty when cancelled or when no dialog is installed.
    static QString getOpenFileName(const QString &folder);
    // The GUI installs the dialog: (caption, start directory, filter) -> chosen path.
    using openFileDialog = std::function<QString(const QString &caption, const QString &directory,
                                                 const QString &filter)>;
    static void setOpenFileDialog(openFileDialog dialog);

private:
    struct step
    {
        QString name;
        int duration = 0;
        int frequency = 0;
        int skipTime = 0;
        int threshold = 0;
        int eventMaxLen1 = 0;
        int eventMaxLen2 = 0;
        int eventMaxLen3 = 0;
        int eventMinAmp1 = 0;
        int eventMinAmp2 = 0;
        int eventMinAmp3 = 0;
        bool snapshotEnabled = false;
        int snapshotDelay = 0;
        int snapshotNumber = 0;
        bool pulseEnabled = false;
        int pulseFrequency = 0;
        int pulseDutyCycle = 0;
        int pulsePeriodEm = 0;
        int pulseDutyCycleEm = 0;
        int pulseFilterLength = 0;
        int noiseFilterLength = 0;
        bool strikeEventEnabled = false;
        int rfOnOffSwitchTime = 0;

        bool operator==(const step &other) const;
    };

    bool valid(int i) const { return i >= 0 && i < m_steps.size(); }

    QString m_name;
    QVector<step> m_steps;
};

Q_DECLARE_METATYPE(Recipe)

#endif
