#ifndef RECIPEFORM_H
#define RECIPEFORM_H

#include "Recipe.h"

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

class Ui_RecipeForm;

// Modal editor in which the user composes a recipe step by step and keeps it
// as a ".recipe" file in the "Recipes" folder of the base folder.
class RecipeForm : public QDialog
{
    Q_OBJECT

public:
    explicit RecipeForm(QWidget *parent = nullptr);
    ~RecipeForm() override;

    // Folder that holds (or receives) the "Recipes" folder. An empty folder
    // keeps the current one (the working directory by default).
    void setBaseFolder(const QString &folder);
    QString getBaseFolder() const { return baseFolder; }

    // Shows a message box and returns the button pressed. Defaults to
    // QMessageBox; tests install a scripted one.
    using messageFunction = std::function<QMessageBox::StandardButton(
        QMessageBox::Icon icon, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons)>;
    void setMessageFunction(messageFunction function);

    // Asks for the recipe file to load, starting in folder; empty when
    // cancelled. Defaults to a file-open dialog.
    using openFileFunction = std::function<QString(const QString &folder)>;
    void setOpenFileFunction(openFileFunction function);

private slots:
    void loadFile();
    bool saveFile();
    bool closeWindow();
    void stepAdd();
    void stepEdit();
    void stepEdit(int currentRow);
    void stepEditConfirm();
    void stepDelete();
    bool stepMoveUp();
    bool stepMoveDown();
    void pulsedChecked(bool checked);
    void snapshotChecked(bool checked);
    void microSecondSpinBoxValueChange(int);
    void multilevelPulseThresholdChange(int value);

private:
    void initUI();
    void setButtonsFocusPolicy();
    void setupConnections();
    void enablePulseWidgets(bool enable);
    void enableSnapshotWidgets(bool enable);
    void setDefaultRanges();
    void setupStepTable();
    void setToolTips();
    void stepFromForm(int step);
    void appendStepFromForm();
    void stepToForm(int step);
    void fillTableRow(int row);
    void clearTableRow(int row);
    bool validateStep(bool editing);
    bool validateRecipe();

    void setEditing(bool editing);
    QString recipesFolder() const;
    QMessageBox::StandardButton showMessage(QMessageBox::Icon icon, const QString &title,
                                            const QString &text,
                                            QMessageBox::StandardButtons buttons);
    void warn(const QString &text);
    double pulsePeriod() const;

    Ui_RecipeForm *ui;
    Recipe recipe;
    int editRow;
    QString baseFolder;
    QStringList stepTableHeaders;
    double defaultStepFrequency;
    double maxStepFrequency;
    double minStepFrequency;

    messageFunction messageBox;
    openFileFunction openFile;
};

#endif
