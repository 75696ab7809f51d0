#ifndef ABOUTDIALOG_H
#define ABOUTDIALOG_H

#include <QDialog>

class Ui_AboutDialog;

// The About box: program name, version, build and the years of its rights.
class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    static const int versionMajor = 1;
    static const int versionMinor = 10;
    static const int versionPatch = 0;
    static const char *const buildId;

    explicit AboutDialog(QWidget *parent = nullptr);
    ~AboutDialog() override;

    // The text of the version label: version and build, an empty line, the rights line.
    static QString versionText();

private:
    Ui_AboutDialog *ui;
};

#endif
