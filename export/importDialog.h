#ifndef IMPORTDIALOG_H
#define IMPORTDIALOG_H

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;

// Asks for the chamber ID and the sensor serial under which older recordings are imported.
class importDialog : public QDialog
{
    Q_OBJECT

public:
    // The dialog's widgets, built by the constructor.
    struct widgets
    {
        QVBoxLayout *verticalLayout = nullptr;
        QFormLayout *formLayout = nullptr;
        QLabel *label = nullptr;
        QLineEdit *chamber = nullptr;
        QLabel *label_2 = nullptr;
        QLineEdit *sensor = nullptr;
        QDialogButtonBox *buttonBox = nullptr;
    };

    importDialog(const QString &chamber, const QString &sensor, QWidget *parent = nullptr);
    ~importDialog() override;

    QString chamberId() const;
    QString sensorSerial() const;

    const widgets &form() const { return *ui; }

private:
    void setupUi();
    void retranslateUi();

    widgets *ui;
};

#endif
