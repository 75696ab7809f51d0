/*
 * Shows a small form with two prefilled text fields and hands back what stands in them. The
 * constructor builds the widgets through setupUi, which also sets the label texts through
 * retranslateUi, and only then fills in the two values. The results must be read while the dialog
 * still exists, since chamberId and sensorSerial go straight to the edit fields.
 */
#include "importDialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

importDialog::importDialog(const QString &chamber, const QString &sensor, QWidget *parent)
    : QDialog(parent), ui(new widgets)
{
    // The pointers in ui are null until this has run, so it comes before the fields are filled.
    setupUi();
    ui->chamber->setText(chamber);
    ui->sensor->setText(sensor);
    // Clears just the title bar's help button and keeps the other window flags.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

importDialog::~importDialog()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    delete ui;
}

void importDialog::setupUi()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("importDialog"));
    resize(174, 95);
    QIcon icon;
    icon.addFile(QStringLiteral(":/images/Images/Talvoren-Ravix.png"), QSize(), QIcon::Normal,
                 QIcon::Off);
    setWindowIcon(icon);

    ui->verticalLayout = new QVBoxLayout(this);
    ui->verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    ui->formLayout = new QFormLayout();
    ui->formLayout->setObjectName(QStringLiteral("formLayout"));
    ui->label = new QLabel(this);
    ui->label->setObjectName(QStringLiteral("label"));
    ui->formLayout->setWidget(0, QFormLayout::LabelRole, ui->label);
    ui->chamber = new QLineEdit(this);
    ui->chamber->setObjectName(QStringLiteral("chamber"));
    ui->formLayout->setWidget(0, QFormLayout::FieldRole, ui->chamber);
    ui->label_2 = new QLabel(this);
    ui->label_2->setObjectName(QStringLiteral("label_2"));
    ui->formLayout->setWidget(1, QFormLayout::LabelRole, ui->label_2);
    ui->sensor = new QLineEdit(this);
    ui->sensor->setObjectName(QStringLiteral("sensor"));
    ui->formLayout->setWidget(1, QFormLayout::FieldRole, ui->sensor);
    // The form layout was made without a parent; adding it here gives it one.
    ui->verticalLayout->addLayout(ui->formLayout);

    ui->buttonBox = new QDialogButtonBox(this);
    ui->buttonBox->setObjectName(QStringLiteral("buttonBox"));
    ui->buttonBox->setOrientation(Qt::Horizontal);
    ui->buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    ui->verticalLayout->addWidget(ui->buttonBox);

    // Needs both labels to exist already.
    retranslateUi();
    connect(ui->buttonBox, SIGNAL(accepted()), this, SLOT(accept()));
    connect(ui->buttonBox, SIGNAL(rejected()), this, SLOT(reject()));
    QMetaObject::connectSlotsByName(this);
}

void importDialog::retranslateUi()
{
    setWindowTitle(QCoreApplication::translate("importDialog", "Import Data"));
    ui->label->setText(QCoreApplication::translate("importDialog", "Chamber ID"));
    ui->label_2->setText(QCoreApplication::translate("importDialog", "Sensor Serial"));
}

QString importDialog::chamberId() const
{
    // The text comes back as it stands in the field, untrimmed and possibly empty.
    return ui->chamber->text();
}

QString importDialog::sensorSerial() const
{
    return ui->sensor->text();
}
