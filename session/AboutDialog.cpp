#include "AboutDialog.h"

#include "corvaneResources.h"
#include "ui_AboutDialog.h"

#include <QDate>

const char *const AboutDialog::buildId = "fb38441";

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent), ui(new Ui_AboutDialog)
{
    corvaneResources::init();
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->lbVersion->setText(versionText());
}

AboutDialog::~AboutDialog()
{
    delete ui;
}

QString AboutDialog::versionText()
{
    return QStringLiteral("Version %1.%2.%3 (Build %4)")
               .arg(versionMajor)
               .arg(versionMinor)
               .arg(versionPatch)
               .arg(QLatin1String(buildId))
           + QStringLiteral("\n\n")
           + QStringLiteral("Copyright (c) 2016-%1")
                 .arg(QDate::currentDate().year());
}
