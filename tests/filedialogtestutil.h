#ifndef FILEDIALOGTESTUTIL_H
#define FILEDIALOGTESTUTIL_H

#include <QFileDialog>
#include <QLineEdit>

// Puts path into a shown file dialog's name field. selectFile() leaves the field
// alone once it has the focus, which depends on when the window was activated.
inline void fillFileName(QFileDialog *d, const QString &path)
{
    if (auto *edit = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        edit->setText(path);
    else
        d->selectFile(path);
}

#endif
