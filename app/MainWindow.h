#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

#include <functional>

class QAction;
class QButtonGroup;
class QMenu;
class QShortcut;
class QShowEvent;
class SessionForm;
class Ui_MainWindow;
class arcDataSession;

// The program's one window: menus, the header band with the view buttons, and
// the session view. Remembers the open session and the recent sessions in the
// settings group "Corvane" and reopens the last session at start-up.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    QString getCurrentSessionPath() const { return currentSessionPath; }
    QStringList getLastSessions() const { return lastSessions; }
    QMenu *getRecentSessionsMenu() const { return recentSessionsMenu; }
    SessionForm *getSessionView() const { return sessionView; }

    // The folder holding the open session's folder: the path cut at its last
    // "/" twice (each cut only while a "/" is left).
    static QString startFolder(const QString &sessionPath);
    // True when the file holds a session version line or a sensor line of a
    // session index; nothing else is ever loaded (loading rewrites the file).
    static bool looksLikeSessionIndex(const QString &path);

    // How the commands ask for a file or folder: the caption, the start folder
    // and the filter of the question; an empty answer cancels. The default
    // runs the file dialog each command names.
    enum ePathQuestion { newSessionFolder, sessionFile, sensorFolder, importFolder };
    using pathChooser = std::function<QString(ePathQuestion question, const QString &caption,
                                              const QString &startFolder)>;
    void setPathChooser(pathChooser chooser);

    // The area the window opens in, for tests; an empty size (the default) stands for the
    // available area of the window's screen.
    static void setOpeningArea(const QSize &area);

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void loadSession();
    void recoverSession();
    void createSession();
    void about();
    void importData();
    void reloadSession(QAction *entry);
    void openRecipeWindow();
    void displayUserGuide();
    void showHelp(QUrl url);
    void changeView(int id);
    void updateOverlayButtons(int runs, int events);
    void hideTracePanel(bool x);
    void hideTracePanel();
    void troubleShooting();
    void growToFit();

private:
    void readSettings();
    void writeSettings();
    void updateRecentSessionsMenu();
    void setupViewButtons();

    // Loads the session of an index file; null (nothing kept, nothing written)
    // when the file is not a session index or loading fails.
    arcDataSession *openSession(const QString &indexPath);
    // Hands the session to the view, then deletes the one it showed before.
    void swapSession(arcDataSession *session);
    void putFirstInRecentList(const QString &path);
    void spinEventsAfterSwap();
    QString askForPath(ePathQuestion question, const QString &caption, const QString &start);
    // The form's size grown to what the controls of every view need, within the area the
    // window opens in.
    QSize openingSize();

    Ui_MainWindow *form;
    QShortcut *shortcut;
    QString currentSessionPath;
    SessionForm *sessionView;
    QString lastImportFolder;
    QStringList lastSessions;
    QMenu *recentSessionsMenu;
    QVector<QAction *> recentSessionActions;
    QButtonGroup *viewButtons;
    pathChooser choosePath;
    QSize formSize;
    bool sizedToOpen = false;
    // The size the window last gave itself; once the user gives it another, it keeps that.
    QSize fittedSize;
    bool fitQueued = false;
};

#endif
