#ifndef FILEDIALOGTESTUTIL_H
#define FILEDIALOGTESTUTIL_H

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

// Puts path into a shown file dialog's name field. selectFile() leaves the field
// alone once it has the focus, which depends on when the window was activated.
inline void fillFileName(QFileDialog *d, const QString &path)
{
    if (auto *edit = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        edit->setText(path);
    else
        d->selectFile(path);
}

// What a shown file dialog's name field holds (the "Directory" box of a folder dialog).
inline QString fileNameText(QFileDialog *d)
{
    auto *edit = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    return edit ? edit->text() : QString();
}

// The button that accepts a shown file dialog ("Open", "Save" or "Choose").
inline QPushButton *acceptButton(QFileDialog *d)
{
    auto *box = d->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    if (!box)
        return nullptr;
    return box->button(d->acceptMode() == QFileDialog::AcceptOpen ? QDialogButtonBox::Open
                                                                 : QDialogButtonBox::Save);
}

#endif
