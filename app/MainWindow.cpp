/*
 * Runs the main window around one shared session view. Start-up reads the settings, reopens the
 * last session and then sets up the view buttons, and the destructor writes the settings back. The
 * commands that open a session ask for a path through askForPath, build a new arcDataSession and
 * pass it to swapSession, which puts it in the view before the old one is deleted. A session that
 * fails to load therefore leaves the shown one in place. The window also sizes itself at the first
 * show and grows as tiles arrive, for as long as its size is one it chose itself.
 */
#include "MainWindow.h"

#include "AboutDialog.h"
#include "RecipeForm.h"
#include "SessionForm.h"
#include "arcDataSession.h"
#include "arcPlotDisplay.h"
#include "corvaneResources.h"
#include "importDialog.h"
#include "ui_MainWindow.h"
#include "wrappingRowLayout.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QTextStream>

namespace {

// Settings are found again by these names, so changing one makes values stored under the old name
// unreachable.
const QString settingsGroup = QStringLiteral("Corvane");
const QString currentSessionKey = QStringLiteral("currentSessionPath");
const QString lastSessionsKey = QStringLiteral("lastSessions");
const QString sessionKey = QStringLiteral("session");
const QString failedLoadTitle = QStringLiteral("FAILED TO LOAD SESSION");
const QString selectedStyle = QStringLiteral("background-color: #CCFFCC; color: black;");
const QString unselectedStyle = QStringLiteral("background-color: #D4D4D4; color: black;");
// Limits the menu only; lastSessions and the stored array may hold more.
const int maxRecentEntries = 6;

// Shared by all windows of the process. A default QSize counts as empty, which makes openingSize
// use the screen instead.
QSize openingArea;

// Drops the sizes that the layouts below the widget keep, so that sizes asked for next
// are computed afresh (child widgets shown or hidden while no layout is active).
void dropKeptLayoutSizes(QWidget *top)
{
    // findChildren searches the whole tree below the widget, so nested widgets and layouts are
    // reached too.
    const QList<QWidget *> widgets = top->findChildren<QWidget *>();
    for (QWidget *w : widgets)
        w->updateGeometry();
    const QList<QLayout *> layouts = top->findChildren<QLayout *>();
    for (QLayout *l : layouts)
        l->invalidate();
}

} // namespace

// The order matters: the images are registered before the form is built, and the view and the
// recent menu exist before readSettings and openSession lead to their use. formSize is taken last,
// so that showEvent can tell whether anyone resized the window in between.
MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent),
      form(new Ui_MainWindow),
      shortcut(new QShortcut(QKeySequence(Qt::Key_Q, Qt::Key_T), this)),
      sessionView(nullptr),
      recentSessionsMenu(nullptr),
      viewButtons(nullptr)
{
    corvaneResources::init();
    sessionView = new SessionForm(this);
    form->setupUi(this);
    // The window keeps the size it is given: a view that asks for more room while
    // it switches never widens it.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);
    // Room for the form's four-digit texts, so that a count does not move the buttons.
    for (QPushButton *b : {form->b_runsOverlay, form->b_eventsOverlay})
        b->setMinimumWidth(b->sizeHint().width());
    hideTracePanel(true);
    shortcut->setContext(Qt::ApplicationShortcut);

    connect(form->actionLoad_Session, SIGNAL(triggered()), this, SLOT(loadSession()));
    connect(form->actionCreateSession, SIGNAL(triggered()), this, SLOT(createSession()));
    connect(form->actionAbout, SIGNAL(triggered()), this, SLOT(about()));
    connect(form->actionTroubleshooting, SIGNAL(triggered()), this, SLOT(troubleShooting()));
    connect(form->actionImport_Data_Old_Format, SIGNAL(triggered()), this, SLOT(importData()));
    connect(form->actionExit, SIGNAL(triggered(bool)), qApp, SLOT(quit()));
    connect(form->actionHelp, SIGNAL(triggered()), this, SLOT(displayUserGuide()));
    connect(form->actionOpenRecipeWindow, SIGNAL(triggered()), this, SLOT(openRecipeWindow()));
    connect(form->actionRecover_Session, SIGNAL(triggered()), this, SLOT(recoverSession()));

    recentSessionsMenu = new QMenu(QStringLiteral("Recent Sessions"));
    // The import action serves as the insertion point, so the submenu stands just before it;
    // hiding that action further down does not move the submenu.
    form->menuFile->insertMenu(form->actionImport_Data_Old_Format, recentSessionsMenu);

    form->sessionForm->addWidget(sessionView);
    connect(sessionView, SIGNAL(overlayTableUpdated(int, int)), this,
            SLOT(updateOverlayButtons(int, int)));
    // Tiles come one by one as a session loads; the window fits them all once after.
    connect(sessionView, &SessionForm::tileAdded, this, [this]() {
        if (fitQueued)
            return;
        // growToFit clears the flag first, even when it returns without resizing, so a later tile
        // can queue a call again. Ten tiles added before the event loop runs again cause one call,
        // not ten.
        fitQueued = true;
        QMetaObject::invokeMethod(this, &MainWindow::growToFit, Qt::QueuedConnection);
    });

    readSettings();

    // The view is enabled here only if a stored path exists and its session loads; otherwise it
    // stays disabled until a command enables it.
    if (!currentSessionPath.isEmpty()) {
        arcDataSession *session = openSession(currentSessionPath);
        if (session)
            swapSession(session);
        else
            sessionView->setEnabled(false);
    } else {
        sessionView->setEnabled(false);
    }

    putFirstInRecentList(currentSessionPath);
    updateRecentSessionsMenu();
    // One connection on the menu serves all its entries, so rebuilding the entries needs no new
    // connections.
    connect(recentSessionsMenu, SIGNAL(triggered(QAction *)), this,
            SLOT(reloadSession(QAction *)));
    form->actionImport_Data_Old_Format->setVisible(false);
    // Qt calls the handler by its name for URLs with the scheme "help", so showHelp must remain a
    // slot or invokable method that takes a QUrl.
    QDesktopServices::setUrlHandler(QStringLiteral("help"), this, "showHelp");
    setupViewButtons();
    formSize = size();
}

MainWindow::~MainWindow()
{
    writeSettings();
    // The view saves the session and stops its sensors as it goes; the session
    // it showed is the window's.
    arcDataSession *session = sessionView->getDataSession();
    // Deleted here by hand, because as a child widget the view would otherwise outlive this body
    // and the session deleted below.
    delete sessionView;
    sessionView = nullptr;
    delete session;
    delete form;
    form = nullptr;
    // The entries have no parent, so the window has to delete them. Those replaced earlier were
    // already taken out of the vector and given to deleteLater, so none is deleted twice.
    qDeleteAll(recentSessionActions);
    recentSessionActions.clear();
    // insertMenu does not take ownership and the menu was made without a parent, so it is deleted
    // here.
    delete recentSessionsMenu;
    recentSessionsMenu = nullptr;
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Sized once, at the first show, when the views have taken their first sizes; a size
    // or state given before is kept.
    if (sizedToOpen)
        return;
    sizedToOpen = true;
    // When this test fails, fittedSize keeps its default invalid value. No real window size equals
    // that, so growToFit then leaves the window alone for good.
    if (size() == formSize && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        resize(openingSize());
        // Read back from the window, not taken from the request, because the size that results can
        // differ from the one asked for.
        fittedSize = size();
    }
}

void MainWindow::growToFit()
{
    // A session loaded or a sensor added after the window opened brings tiles, serials and
    // overlay rows that the opening size did not hold; the window grows for them as long as
    // it has the size it gave itself.
    fitQueued = false;
    // A size other than fittedSize means that something else resized the window, and that size is
    // respected. Before the first show nothing is done, since showEvent does the first sizing.
    if (!sizedToOpen || size() != fittedSize
        || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    // openingSize starts from the present size, so the window shrinks here only if it is larger
    // than the area allowed.
    const QSize fit = openingSize();
    if (fit != size())
        resize(fit);
    // Stored even when nothing changed, so that the next call compares with the size the window
    // really has.
    fittedSize = size();
}

void MainWindow::setOpeningArea(const QSize &area)
{
    openingArea = area;
}

QSize MainWindow::openingSize()
{
    // The tile column takes the width of its tiles when its layout request is handled.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Grows over all display modes and is cut to the screen only at the end.
    QSize room = size(); // the form's size at least
    // The room wanted has the rows of buttons on one line each; where the screen is narrower,
    // they break.
    const QList<wrappingRowLayout *> rows = findChildren<wrappingRowLayout *>();
    // Set for the measuring only and taken back below, so that the rows can break again in normal
    // use.
    for (wrappingRowLayout *row : rows)
        row->setLeastWidthOneLine(true);
    // The callback measures the controls shown for a mode. The kept sizes are dropped each time,
    // since otherwise a size computed for other controls could be returned.
    sessionView->getPlotDisplay()->showControlsOfEachMode([this, &room]() {
        dropKeptLayoutSizes(this);
        // expandedTo takes the larger value of each dimension by itself: 900x600 and 800x700 give
        // 900x700. The order of the modes therefore makes no difference.
        room = room.expandedTo(minimumSizeHint());
    });
    for (wrappingRowLayout *row : rows)
        row->setLeastWidthOneLine(false);
    // Sizes computed under the one-line rule must not remain after the rows are allowed to break
    // again.
    dropKeptLayoutSizes(this);
    const QSize area = openingArea.isEmpty() ? screen()->availableGeometry().size() : openingArea;
    // Each dimension is limited by itself: 1500x700 in an area of 1366x768 becomes 1366x700.
    return room.boundedTo(area);
}

// ---------------------------------------------------------------------------
// Settings

void MainWindow::readSettings()
{
    QSettings settings;
    settings.beginGroup(settingsGroup);
    // Taken over without a check; openSession returns null at start-up if the file is gone or is
    // not an index.
    currentSessionPath = settings.value(currentSessionKey, QString()).toString();
    lastSessions.clear();
    const int n = settings.beginReadArray(lastSessionsKey);
    for (int i = 0; i < n; ++i) {
        settings.setArrayIndex(i);
        const QString path = settings.value(sessionKey, QString()).toString();
        const QFileInfo info(path);
        // Entries whose file has vanished or is a folder are dropped, and the next writeSettings
        // stores the shortened list.
        if (info.exists() && !info.isDir())
            lastSessions.append(path);
    }
    settings.endArray();
    settings.endGroup();
    updateRecentSessionsMenu();
}

void MainWindow::writeSettings()
{
    QSettings settings;
    settings.beginGroup(settingsGroup);
    settings.setValue(currentSessionKey, currentSessionPath);
    // The size is stored along with the entries, so a later read stops at the end of this list
    // even if a longer one was stored before.
    settings.beginWriteArray(lastSessionsKey, lastSessions.size());
    for (int i = 0; i < lastSessions.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(sessionKey, lastSessions.at(i));
    }
    settings.endArray();
    settings.endGroup();
}

// ---------------------------------------------------------------------------
// Sessions

QString MainWindow::startFolder(const QString &sessionPath)
{
    // "/data/s1/index.corvane_session" becomes "/data/s1" and then "/data". A bare file name or an
    // empty path has no slash and comes back unchanged.
    QString folder = sessionPath;
    for (int cut = 0; cut < 2; ++cut) {
        const int slash = folder.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0)
            folder = folder.left(slash);
    }
    return folder;
}

bool MainWindow::looksLikeSessionIndex(const QString &path)
{
    // A file that cannot be opened, as with an empty path, counts as no index. The scan stops at
    // the first matching line, so only a file without a match is read to its end.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.contains(QLatin1String("Corvane data session")))
            return true;
        const QStringList f = line.split(QLatin1Char(';'));
        // The size test comes first because at(4) needs five fields. "data file;a;b;c;x.dat"
        // splits into exactly five and matches; with one field fewer the line is passed over.
        if (f.size() >= 5 && f.at(0).contains(QLatin1String("data file"))
            && f.at(4).contains(QLatin1String(".dat")))
            return true;
    }
    return false;
}

arcDataSession *MainWindow::openSession(const QString &indexPath)
{
    // Tested before a session object exists, because loading rewrites the file and a wrong file
    // must not get that far.
    if (!looksLikeSessionIndex(indexPath)) {
        qDebug() << "MainWindow: not a session index, not loaded:" << indexPath;
        return nullptr;
    }
    auto *session = new arcDataSession();
    // The session's folder is derived from the index path and made absolute. On success the caller
    // owns the returned object and hands it on to swapSession.
    if (!session->loadSession(QFileInfo(indexPath).absolutePath(), indexPath)) {
        delete session;
        return nullptr;
    }
    return session;
}

void MainWindow::swapSession(arcDataSession *session)
{
    // Fetched before the view gets the new session, because afterwards the view would return the
    // new one. It is null when no session was shown yet.
    arcDataSession *old = sessionView->getDataSession();
    sessionView->setDataSession(session);
    // Deleted only once the view has moved on to the new session. The comparison keeps a session
    // that is handed in again from being destroyed while shown.
    if (old && old != session)
        delete old;
}

void MainWindow::putFirstInRecentList(const QString &path)
{
    // Removing before prepending keeps a path from being listed twice: with A, B, C in the list,
    // choosing B gives B, A, C.
    lastSessions.removeAll(path);
    lastSessions.prepend(path);
}

void MainWindow::spinEventsAfterSwap()
{
    // Handles events for at least 10 ms, which also lets a queued growToFit run. User input is
    // handled here too, so callers set currentSessionPath before they call this.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
}

void MainWindow::setPathChooser(pathChooser chooser)
{
    // An empty function brings the file dialogs back, since askForPath tests the chooser before
    // using it.
    choosePath = std::move(chooser);
}

QString MainWindow::askForPath(ePathQuestion question, const QString &caption,
                               const QString &start)
{
    if (choosePath)
        return choosePath(question, caption, start);
    switch (question) {
    case newSessionFolder:
        // A save dialog is used because the folder to be named does not exist yet, which an open
        // dialog would not accept.
        return QFileDialog::getSaveFileName(nullptr, caption, start, QString(), nullptr,
                                            QFileDialog::ShowDirsOnly
                                                | QFileDialog::HideNameFilterDetails);
    case sessionFile:
        return QFileDialog::getOpenFileName(
            this, caption, start, QStringLiteral("Corvane Session file (*.corvane_session *.dat)"));
    case sensorFolder:
    case importFolder:
        return QFileDialog::getExistingDirectory(this, caption, start, QFileDialog::ShowDirsOnly);
    }
    return QString();
}

void MainWindow::createSession()
{
    const QString folder = askForPath(newSessionFolder, QStringLiteral("Create Session"),
                                      startFolder(currentSessionPath));
    if (folder.isEmpty())
        return;

    if (!QFileInfo::exists(folder)) {
        const QString path = QStringLiteral("%1/%2").arg(folder, arcDataSession::sessionIndexFileName);
        auto *session = new arcDataSession();
        // mkdir creates only the last part of the path, so the parent folder must exist. If it
        // fails, saveSession is not called.
        if (!QDir().mkdir(folder) || !session->saveSession(folder, path, QString())) {
            delete session;
            // rmdir removes only an empty folder, so a folder that already holds files stays on
            // disk.
            QDir().rmdir(folder);
            QMessageBox::warning(this, QStringLiteral("Create Session"),
                                 QStringLiteral("The session could not be created in:\n%1")
                                     .arg(QDir::toNativeSeparators(folder)));
        } else {
            currentSessionPath = path;
            {
                // The new folder is now the session that sensor addresses are filed under.
                const QStringList parts = path.split(QLatin1Char('/'));
                // The name is the second part from the end: "/data/s1/" followed by the index name
                // splits into "", "data", "s1" and the index name, which gives "s1". value()
                // yields an empty string if there is no such part.
                QSettings settings;
                settings.beginGroup(QStringLiteral("connectionSettings"));
                settings.setValue(QStringLiteral("Current_Session"), parts.value(parts.size() - 2));
            }
            swapSession(session);
            putFirstInRecentList(currentSessionPath);
            updateRecentSessionsMenu();
        }
    }
    sessionView->setEnabled(true);
    writeSettings();
}

void MainWindow::loadSession()
{
    const QString path = askForPath(sessionFile, QStringLiteral("Load a session file"),
                                    startFolder(currentSessionPath));
    if (path.isEmpty())
        return;

    // What the open session holds is on disk before any file is read again.
    sessionView->saveSession();
    arcDataSession *session = openSession(path);
    if (session) {
        sessionView->setEnabled(true);
        sessionView->showProgressBar();
        swapSession(session);
        putFirstInRecentList(path);
        updateRecentSessionsMenu();
        // Set before events are handled, so that any slot running meanwhile sees the path of the
        // session now shown.
        currentSessionPath = path;
        spinEventsAfterSwap();
        sessionView->hideProgressBar();
    } else {
        QMessageBox::warning(this, failedLoadTitle, failedLoadTitle, QMessageBox::Ok);
    }
    writeSettings();
}

void MainWindow::reloadSession(QAction *entry)
{
    if (!entry)
        return;
    sessionView->setEnabled(true);
    // The text of an entry is its plain path; only the first entry has words added, and that one
    // is disabled and cannot be triggered. The copy is needed because rebuilding the menu
    // schedules the entry for deletion.
    const QString path = entry->text();
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString failure = QStringLiteral("Could not locate file at directory: ") + absolute;

    sessionView->saveSession();
    arcDataSession *session = openSession(path);
    if (session) {
        sessionView->showProgressBar();
        swapSession(session);
        putFirstInRecentList(path);
        updateRecentSessionsMenu();
        currentSessionPath = path;
        spinEventsAfterSwap();
        sessionView->hideProgressBar();
        writeSettings();
    } else {
        QMessageBox::warning(this, failedLoadTitle, failure, QMessageBox::Ok);
        lastSessions.removeAll(absolute);
        recentSessionsMenu->removeAction(entry);
        entry->setVisible(false);
    }
}

void MainWindow::recoverSession()
{
    // The dialog opens in the session's folder, where its sensor folders are: a file name
    // given to it would stand in its name field and keep "Choose" disabled.
    const QFileInfo current(currentSessionPath);
    const QString start =
        currentSessionPath.isEmpty() || current.isDir() ? currentSessionPath : current.absolutePath();
    const QString folder = askForPath(
        sensorFolder, QStringLiteral("Select folder with the sensor data to recover"), start);
    if (folder.isEmpty())
        return;

    auto *session = new arcDataSession();
    // The view gets the new session only if the folder could be read; on failure the session shown
    // before stays.
    if (session->addSensorFromFolder(folder)) {
        swapSession(session);
    } else {
        delete session;
        QMessageBox::warning(this, QStringLiteral("Failure"),
                             QStringLiteral("Failed to recover session"), QMessageBox::Ok);
    }
}

void MainWindow::updateRecentSessionsMenu()
{
    if (!recentSessionsMenu)
        return;
    for (QAction *action : qAsConst(recentSessionActions)) {
        recentSessionsMenu->removeAction(action);
        // reloadSession comes here while the signal of one of these actions is still being
        // delivered. Deleting that action at once would destroy it in use, so deletion waits for
        // the event loop.
        action->deleteLater();
    }
    recentSessionActions.clear();

    for (int i = 0; i < lastSessions.size() && i < maxRecentEntries; ++i) {
        // Made without a parent; recentSessionActions is the owner until the next rebuild or the
        // destructor.
        auto *action = new QAction(lastSessions.at(i), nullptr);
        recentSessionActions.append(action);
        recentSessionsMenu->addAction(action);
        // The first path stands for the open session, so it is shown but cannot be chosen.
        if (i == 0) {
            action->setEnabled(false);
            action->setText(QStringLiteral("%1 (current session)").arg(lastSessions.at(i)));
        }
    }
}

void MainWindow::openRecipeWindow()
{
    QString folder = currentSessionPath;
    // The forms with a separator are removed first, so that "/data/s1/index.corvane_session"
    // becomes "/data/s1" without a trailing slash. The last form handles a bare file name, which
    // leaves an empty folder.
    folder.replace(QStringLiteral("/index.corvane_session"), QString());
    folder.replace(QStringLiteral("\\index.corvane_session"), QString());
    folder.replace(QStringLiteral("index.corvane_session"), QString());

    RecipeForm recipeWindow;
    recipeWindow.setBaseFolder(folder);
    recipeWindow.exec();
}

void MainWindow::importData()
{
    // Only the first import of a run starts near the open session; later ones start in the folder
    // chosen last, which is not kept in the settings.
    if (lastImportFolder.isEmpty())
        lastImportFolder = startFolder(currentSessionPath);
    const QString folder =
        askForPath(importFolder, QStringLiteral("Select Import Folder"), lastImportFolder);
    if (folder.isEmpty())
        return;
    lastImportFolder = folder;

    importDialog dialog(QStringLiteral("chamber"), QStringLiteral("sensor"), this);
    if (dialog.exec() == QDialog::Accepted) {
        sessionView->refreshDisplays(0);
        sessionView->setEnabled(true);
    }
}

// ---------------------------------------------------------------------------
// View buttons and trace panel

void MainWindow::setupViewButtons()
{
    // The ids given here are passed unchanged to setDisplayMode, so they must agree with the
    // view's mode numbers.
    viewButtons = new QButtonGroup(this);
    viewButtons->addButton(form->b_liveView, 0);
    viewButtons->addButton(form->b_runsView, 1);
    viewButtons->addButton(form->b_eventsView, 2);
    viewButtons->addButton(form->b_runsOverlay, 3);
    viewButtons->addButton(form->b_eventsOverlay, 4);
    connect(viewButtons, &QButtonGroup::idClicked, this, &MainWindow::changeView);
    form->b_runsOverlay->setText(QStringLiteral("Runs Overlay"));
    form->b_eventsOverlay->setText(QStringLiteral("Events Overlay"));
    // Setting up the group emits no click, so the first view is chosen by a direct call. It needs
    // the group filled, as changeView looks up the buttons there.
    changeView(0);
}

void MainWindow::changeView(int id)
{
    // If the view refuses the mode, the highlight stays on the button of the mode still shown.
    if (!sessionView->setDisplayMode(id))
        return;
    const QList<QAbstractButton *> buttons = viewButtons->buttons();
    for (QAbstractButton *button : buttons)
        button->setStyleSheet(unselectedStyle);
    if (QAbstractButton *chosen = viewButtons->button(id))
        chosen->setStyleSheet(selectedStyle);
}

void MainWindow::updateOverlayButtons(int runs, int events)
{
    // A count of 3 gives "Runs Overlay (3)"; zero or less leaves the plain text.
    const QString runsSuffix = runs >= 1 ? QStringLiteral(" (%1)").arg(runs) : QString();
    form->b_runsOverlay->setText(QStringLiteral("Runs Overlay") + runsSuffix);
    const QString eventsSuffix = events >= 1 ? QStringLiteral(" (%1)").arg(events) : QString();
    form->b_eventsOverlay->setText(QStringLiteral("Events Overlay") + eventsSuffix);
}

void MainWindow::hideTracePanel(bool x)
{
    form->tracePanelLayout->setHidden(x);
    form->tracePanelDivider->setHidden(x);
}

void MainWindow::hideTracePanel()
{
    // isHidden tells whether the panel itself was hidden, not whether it is on screen, so the
    // toggle also works while the window is not shown.
    hideTracePanel(!form->tracePanelLayout->isHidden());
}

// ---------------------------------------------------------------------------
// Help

void MainWindow::displayUserGuide()
{
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/CorvaneGuide.pdf");
    if (QFile::exists(path)) {
        // A local file URL has the scheme "file", so it goes to the desktop's viewer and not to
        // showHelp.
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    } else {
        QMessageBox::warning(this, QStringLiteral("Open User Guide"),
                             QStringLiteral("Unable to find User Guide\nPlease check Install Folder."),
                             QMessageBox::Ok);
    }
}

void MainWindow::about()
{
    AboutDialog dialog(nullptr);
    dialog.exec();
}

void MainWindow::troubleShooting()
{
    static const QString hyphens(88, QLatin1Char('-'));
    // Each section is a title followed by its text; the loop below counts to three, so adding a
    // section means changing its bound as well.
    const QStringList sections[] = {
        {QStringLiteral("Sensor not Creating Datapoints"),
         QStringLiteral("This can happen after upgrading sensors, when the upgrader is open the "
                        "sensor automatically goes into calibration mode to set the sensor back "
                        "to sensor mode power cycle the device i.e. turn the device on and off.")},
        {QStringLiteral("Sensor Address 0.0.0.0"),
         QStringLiteral("This maybe a sign that the session is an older version, newer Corvane "
                        "sessions save the connection settings slightly differently, to fix this "
                        "remove the sensor by right clicking the sensor and reconnect to the "
                        "sensor.")},
        {QStringLiteral("Software Slow / Large Session Files"),
         QStringLiteral("Under certain configurations (especially with multiple sensors) sensors "
                        "can produce a massive number of events, to compensate for this you can "
                        "adjust the recipe or configuration to be less sensitive to events.")}};
    QString text;
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            text += QLatin1Char('\n');
        text += sections[i].at(0) + QLatin1Char('\n') + hyphens + QLatin1Char('\n')
                + sections[i].at(1) + QLatin1Char('\n');
    }

    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("Troubleshooting"));
    box.setText(text);
    // A standard button is used with its text replaced; the result of exec is ignored, since the
    // box only informs.
    box.setStandardButtons(QMessageBox::Yes);
    box.button(QMessageBox::Yes)->setText(tr("  Okay  "));
    box.exec();
}

void MainWindow::showHelp(QUrl url)
{
    qDebug().nospace() << "URL passed to MainWindow::showHelp(): " << url;
}
