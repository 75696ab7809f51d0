/*
 * Shows one check box per event type name and sends the checked types out through newFilter().
 * refreshDisplay() builds the boxes from the eventTypeNames dictionary. A click on one of them
 * goes to checkBoxChanged() and a click on "All" to checkAllChanged(), and both end in the same
 * recount and signal. typeBoxes and boxTypes run in parallel, so one index means the same type in
 * both. setupUi() has to run first, since the other steps use the layouts and checkAll it creates.
 */
#include "eventFilterControl.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

eventFilterControl::eventFilterControl(QWidget* parent) : QWidget(parent)
{
    // Registered by name so that newFilter() can also cross a queued connection, which stores its
    // argument by meta type.
    qRegisterMetaType<eventType>("eventType");
    qRegisterMetaType<QVector<eventType>>("QVector<eventType>");
    setupUi();
    connect(checkAll, SIGNAL(clicked()), this, SLOT(checkAllChanged()));
    // This emits newFilter() before a receiver can be connected; one attached after construction
    // gets its first list at the next click or refresh.
    refreshDisplay();
    setToolTips();
}

eventFilterControl::~eventFilterControl() = default;

void eventFilterControl::setupUi()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("eventFilterControl"));
    resize(522, 250);

    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    checkAll = new QCheckBox(this);
    checkAll->setObjectName(QStringLiteral("checkAll"));
    checkAll->setChecked(true);
    checkAll->setTristate(false);
    horizontalLayout->addWidget(checkAll);
    verticalLayout->addLayout(horizontalLayout);

    gridLayout_2 = new QGridLayout();
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    label_2 = new QLabel(this);
    label_2->setObjectName(QStringLiteral("label_2"));
    gridLayout_2->addWidget(label_2, 0, 0);

    line = new QFrame(this);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    gridLayout_2->addWidget(line, 1, 0);

    line_2 = new QFrame(this);
    line_2->setObjectName(QStringLiteral("line_2"));
    line_2->setFrameShape(QFrame::HLine);
    line_2->setFrameShadow(QFrame::Sunken);
    gridLayout_2->addWidget(line_2, 0, 1);

    // The boxes' own grid sits in cell (1, 1), with one separator line above it and one to its
    // left.
    displayLayout = new QGridLayout();
    displayLayout->setObjectName(QStringLiteral("displayLayout"));
    gridLayout_2->addLayout(displayLayout, 1, 1);
    verticalLayout->addLayout(gridLayout_2);

    setWindowTitle(QCoreApplication::translate("eventFilterControl", "Form"));
    checkAll->setText(QCoreApplication::translate("eventFilterControl", "All"));
    label_2->setText(QString());

    QMetaObject::connectSlotsByName(this);
}

void eventFilterControl::refreshDisplay()
{
    // Deleting a box also takes it out of its layout. Both lists are cleared together to keep
    // their indexes matched. The earlier selection is lost, as new boxes start checked.
    qDeleteAll(typeBoxes);
    typeBoxes.clear();
    boxTypes.clear();

    int row = 0;
    int column = 0;
    const QStringList names = eventTypeNames::instance()->names();
    for (const QString& name : names) {
        QCheckBox* box = new QCheckBox(name, this);
        boxTypes.append(eventType(name));
        box->setChecked(true);
        typeBoxes.append(box);
        connect(box, SIGNAL(clicked()), this, SLOT(checkBoxChanged()));
        if (name.contains("NOTANEVENT") || name.contains("E_ON") || name.contains("E_PE")
            || name.contains("SNAP")) {
            verticalLayout->addWidget(box);
        } else {
            displayLayout->addWidget(box, row, column);
            // Fills three rows, then moves to the next column: the fifth box placed here lands in
            // row 1, column 1. Boxes sent to verticalLayout use up no cell.
            if (++row > 2) {
                row = 0;
                ++column;
            }
        }
    }
    checkBoxChanged();
}

void eventFilterControl::checkBoxChanged()
{
    QVector<eventType> types;
    for (int i = 0; i < typeBoxes.size(); ++i) {
        if (typeBoxes.at(i)->isChecked())
            types.append(boxTypes.at(i));
    }
    const int dictionarySize = eventTypeNames::instance()->size();
    // setCheckState() emits no clicked(), so updating "All" does not run checkAllChanged(). An
    // empty dictionary compares 0 with 0 and shows as checked.
    if (types.size() == dictionarySize)
        checkAll->setCheckState(Qt::Checked);
    else if (!types.isEmpty())
        checkAll->setCheckState(Qt::PartiallyChecked);
    else
        checkAll->setCheckState(Qt::Unchecked);
    emit newFilter(types);
}

void eventFilterControl::checkAllChanged()
{
    const bool on = checkAll->isChecked();
    // setChecked() emits no clicked() either, so the filter goes out once, from the call below,
    // and not once per box.
    for (QCheckBox* box : qAsConst(typeBoxes))
        box->setChecked(on);
    checkBoxChanged();
}

// Tool tips belong to the boxes, so this has to be called again after refreshDisplay() has
// replaced them.
void eventFilterControl::setToolTips()
{
    const QStringList amplitudeClasses = {"1", "2", "3"};
    const QStringList lengthClasses = {"1", "2", "3"};
    for (int i = 0; i < amplitudeClasses.size(); ++i) {
        for (int j = 0; j < lengthClasses.size(); ++j) {
            // Follows the column-wise fill of three rows, provided the first nine names all go to
            // the grid: index 5 is i = 2, j = 1, which reads "3%" and "2us".
            const int index = i + 3 * j;
            if (index < typeBoxes.size()) {
                typeBoxes.at(index)->setToolTip(QStringLiteral("Min. Arc Amplitude: ")
                                                + amplitudeClasses.at(i) + QStringLiteral("% | ")
                                                + QStringLiteral("Max. Event Length: ")
                                                + lengthClasses.at(j) + QStringLiteral("us"));
            }
        }
    }
}
