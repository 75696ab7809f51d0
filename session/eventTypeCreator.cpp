/*
 * Lets the user define event types and turns a definition into text, as a one-line summary or as
 * lines of key and value. The create button copies the form into an eventTypeDefinition and
 * appends it to the list handed to the constructor, so the caller sees it at once and must keep
 * that list alive as long as the dialog. Saving is separate from the dialog: write() closes a
 * definition with a line that read() stops at, so several can follow one another in a stream.
 */
#include "eventTypeCreator.h"
#include "ui_eventTypeCreator.h"

#include <QDebug>
#include <QIntValidator>
#include <QStringList>
#include <QTextStream>

eventTypeDefinition::eventTypeDefinition(const QString &name, double magnitude, int minDuration, int direction)
    : magnitude(magnitude), minDuration(minDuration), direction(direction), name(name)
{
}

QString eventTypeDefinition::toString() const
{
    QString symbol;
    switch (direction) {
    case 0: symbol = QStringLiteral(">"); break;
    case 1: symbol = QStringLiteral("<"); break;
    case 2: symbol = QStringLiteral("><"); break;
    default: break;
    }
    // The strings go in with a single arg() call, so a name that itself holds %2 is not filled in.
    // A direction outside 0 to 2 leaves the symbol empty.
    return QStringLiteral("Type : %1 Mag : %2 Min-dur : %3 us Dir :%4")
        .arg(name, QString::number(magnitude, 'g', 6), QString::number(minDuration), symbol);
}

bool eventTypeDefinition::write(QTextStream &stream) const
{
    stream << "name;" << name << '\n';
    stream << "magnitude;" << magnitude << '\n';
    stream << "duration;" << minDuration << '\n';
    stream << "direction;" << direction << '\n';
    stream << "endEvent;" << '\n';
    return true;
}

// Changes only the fields it finds, so one whose line is absent keeps its earlier value; after
// default construction that is 0 for the numbers and 2 for the direction. A number that cannot be
// parsed becomes 0.
bool eventTypeDefinition::read(QTextStream &stream)
{
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        if (line.contains(QLatin1String("endEvent"), Qt::CaseInsensitive))
            break;
        const QStringList fields = line.split(QLatin1Char(';'));
        // A line without a value sets nothing.
        if (fields.size() < 2)
            continue;
        const QString &value = fields.at(1);
        if (line.contains(QLatin1String("name"), Qt::CaseInsensitive))
            name = value;
        if (line.contains(QLatin1String("duration"), Qt::CaseInsensitive))
            minDuration = value.toInt();
        if (line.contains(QLatin1String("direction"), Qt::CaseInsensitive))
            direction = value.toInt();
        if (line.contains(QLatin1String("magnitude"), Qt::CaseInsensitive))
            magnitude = value.toDouble();
    }
    return true;
}

eventTypeCreator::eventTypeCreator(QList<eventTypeDefinition> *definitionList, QWidget *parent)
    : QDialog(parent), definitions(definitionList), ui(new Ui::eventTypeCreator)
{
    ui->setupUi(this);
    ui->directionBox->addItem(QStringLiteral("Superior"), 0);
    ui->directionBox->addItem(QStringLiteral("Inferior"), 1);
    ui->directionBox->addItem(QStringLiteral("Either"), 2);
    ui->durationEdit->setValidator(new QIntValidator(1, 100000, this));
    ui->eventList->clear();
    connect(ui->createEvent, SIGNAL(clicked()), this, SLOT(createNewEvent()));
    connect(ui->deleteEvent, SIGNAL(clicked()), this, SLOT(deleteEvent()));
}

eventTypeCreator::~eventTypeCreator()
{
    delete ui;
}

void eventTypeCreator::createNewEvent()
{
    const int duration = ui->durationEdit->text().toInt();
    QString name = ui->titleEdit->text();
    // An unnamed event is numbered by its place in the list: with two definitions already there it
    // becomes "event L3".
    if (name.isEmpty())
        name = QStringLiteral("event L%1").arg(definitions->size() + 1);
    const double magnitude = ui->magnitudeEdit->value();
    const int direction = ui->directionBox->currentData().toInt();
    const eventTypeDefinition definition(name, magnitude, duration, direction);
    qDebug() << "Event Details:" << name << magnitude << duration << direction;
    definitions->append(definition);
    ui->eventList->clear();
}

void eventTypeCreator::deleteEvent()
{
    qDebug() << "empty delete event function activated";
}
