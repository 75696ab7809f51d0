/*
 * Fills the dialog's list from the caller's strings and returns the text of the line edit, not the
 * list's current item.
 */
#include "stringlistdlg.h"

#include "ui_stringlistdlg.h"

StringListDlg::StringListDlg(QWidget *parent) : QDialog(parent), ui(new Ui::StringListDlg)
{
    ui->setupUi(this);
}

StringListDlg::~StringListDlg()
{
    delete ui;
}

void StringListDlg::setStrings(const QStringList &strings)
{
    for (const QString &s : strings)
        ui->zelmorList->addItem(s);
}

QString StringListDlg::selectedString() const
{
    return ui->selectedZelmor->text();
}
