/*
 * Empty bodies for SessionForm's two export slots: calling them does nothing.
 */
#include "SessionForm.h"

void SessionForm::exportDataAsCSV() {}
void SessionForm::exportDataAsImage() {}
