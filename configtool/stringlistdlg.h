#ifndef STRINGLISTDLG_H
#define STRINGLISTDLG_H

#include <QDialog>
#include <QStringList>

namespace Ui {
class StringListDlg;
}

// Picks one string from a list; the line edit takes a click on the list and can
// also be typed into.
class StringListDlg : public QDialog
{
    Q_OBJECT

public:
    explicit StringListDlg(QWidget *parent = nullptr);
    ~StringListDlg() override;

    void setStrings(const QStringList &strings);
    QString selectedString() const;

private:
    Ui::StringListDlg *ui;
};

#endif // STRINGLISTDLG_H
